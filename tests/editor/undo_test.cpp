// Commit and the undo ring: strokes undone in order, the ring's depth, pending brush work,
// the light restored with the heights, and a locked terrain.
#include <gtest/gtest.h>
#include <vector>
#include "editor_fixture.h"

namespace {

using UndoTest = EditorTest;

// Stroke k raises a different spot, so every state differs from every other.
void numbered_stroke(int k) { EditorTest::stroke(EDITOR_RAISE, 40.0f + 40.0f * k, 256.0f); }

TEST_F(UndoTest, ThreeStrokesUndoneThreeTimesGiveTheOpenedTerrainBack)
{
    std::vector<std::vector<float>> states = {ground.heights()};
    for (int k = 0; k < 3; k++) {
        numbered_stroke(k);
        states.push_back(ground.heights());
        EXPECT_NE(states[k + 1], states[k]);
    }
    for (int k = 3; k >= 1; k--) {
        editor_undo();
        EXPECT_STREQ(g_editor.status, "Undo!");
        EXPECT_EQ(ground.heights(), states[k - 1]) << "undo to state " << k - 1;
    }
    editor_undo();
    EXPECT_STREQ(g_editor.status, "No more undo levels!");
    EXPECT_EQ(ground.heights(), states[0]);
    // The reference follows the undo: a new stroke starts from the restored ground.
    numbered_stroke(5);
    EXPECT_FLOAT_EQ(h(120, 128), 8.0f);
}

TEST_F(UndoTest, NineStrokesAllowOnlySevenUndos)
{
    std::vector<std::vector<float>> states = {ground.heights()};
    for (int k = 0; k < 9; k++) {
        numbered_stroke(k);
        states.push_back(ground.heights());
    }
    for (int k = 1; k <= 7; k++) {
        editor_undo();
        ASSERT_STREQ(g_editor.status, "Undo!") << k;
        EXPECT_EQ(ground.heights(), states[9 - k]) << k;
    }
    editor_undo();
    EXPECT_STREQ(g_editor.status, "No more undo levels!");
    // The oldest state the ring still held: after the second stroke.
    EXPECT_EQ(ground.heights(), states[2]);
}

TEST_F(UndoTest, UndoRightAfterAStrokeRestoresTheGroundBeforeIt)
{
    numbered_stroke(0);
    std::vector<float> before = ground.heights();
    numbered_stroke(1);
    editor_undo();
    EXPECT_EQ(ground.heights(), before);
}

TEST_F(UndoTest, BrushWorkNotYetCommittedIsUndoneToo)
{
    numbered_stroke(0);
    std::vector<float> before = ground.heights();
    editor_commit();
    pass(EDITOR_LOWER, 300.0f, 300.0f);  // the button still held: no release commit
    EXPECT_EQ(g_editor.modified, 1);
    editor_undo();
    EXPECT_EQ(ground.heights(), before);
    EXPECT_EQ(g_editor.modified, 0);
    // That brush work is in the ring now, but the ring goes backwards only.
    editor_undo();
    EXPECT_EQ(ground.heights(), std::vector<float>(before.size(), 0.0f));
}

TEST_F(UndoTest, TheLightComesBackWithTheHeights)
{
    std::vector<uint8_t> light = ground.shading();
    numbered_stroke(2);  // the brush relights the raised spot
    EXPECT_NE(ground.shading(), light);
    int generation = ground.t->height_generation;
    editor_undo();
    EXPECT_EQ(ground.shading(), light);
    EXPECT_GT(ground.t->height_generation, generation);
}

TEST_F(UndoTest, ALockedTerrainIsLeftAlone)
{
    numbered_stroke(0);
    std::vector<float> raised = ground.heights();
    ground.t->locked = 1;
    editor_undo();
    EXPECT_EQ(ground.heights(), raised);
    EXPECT_NE(std::string(g_editor.status), "Undo!");
    EXPECT_EQ(g_editor.undo_count, 2);
    ground.t->locked = 0;
    editor_undo();
    EXPECT_STREQ(g_editor.status, "Undo!");
}

TEST_F(UndoTest, CommitWithoutWorkTakesNoSnapshot)
{
    EXPECT_EQ(g_editor.undo_count, 1);
    EXPECT_EQ(g_editor.undo_next, 1);
    g_editor.status = "Update needed!";
    editor_commit();
    EXPECT_STREQ(g_editor.status, "OK");
    EXPECT_EQ(g_editor.undo_count, 1);
    EXPECT_EQ(g_editor.undo_next, 1);
}

}  // namespace
