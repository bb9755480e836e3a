// Tile painting: the transitions found around a painted tile, a missing transition,
// meeting transitions, variants, locked terrain, and the Tile slider's maximum.
#include <gtest/gtest.h>
#include <set>
#include "editor/tiles.h"
#include "editor_fixture.h"

namespace {

constexpr int kGrass = 0, kDirt = 1, kSand = 2;

int code(int first, int second, int mask) { return (first << 16) | (second << 8) | mask; }

struct TileTest : EditorTest {
    int S = 1 << 7;
    // Types 0 grass, 1 dirt, 2 sand, then the fourteen grass-dirt corner transitions.
    void materials(bool with_transitions)
    {
        Terrain* t = ground.t;
        t->tile_count = 3;
        for (int k = 0; k < 3; k++) t->tile_code[k] = code(k, k, 0);
        if (!with_transitions) return;
        for (int mask = 1; mask <= 14; mask++) t->tile_code[t->tile_count++] = code(kGrass, kDirt, mask);
    }
    // The grass-dirt transition whose set corners show dirt.
    static int transition(int mask) { return 2 + mask; }
    uint8_t& tile(int col, int row) { return ground.t->tile_map[row * S + col]; }
    void paint_at(int col, int row, int material)
    {
        g_editor_tile.value = material;
        g_editor_radius.value = 1.5;  // reaches only the centre of the tile under the cursor
        g_editor.stroke = 0;
        aim((2 * col + 1) * 2.0f, (2 * row + 1) * 2.0f);
        editor_tile_stroke();
    }
};

TEST_F(TileTest, APaintedTileGivesItsNeighboursTheTransitionsThatTouchIt)
{
    materials(true);
    paint_at(10, 20, kDirt);
    EXPECT_EQ(tile(10, 20), kDirt);
    struct Case {
        int dc, dr, mask;  // corners of the neighbour that touch the painted tile
    };
    // Corner bits: 0 high x high z, 1 low x high z, 2 high x low z, 3 low x low z.
    const Case cases[] = {
        {-1, -1, 0b0001}, {0, -1, 0b0011}, {1, -1, 0b0010}, {-1, 0, 0b0101},
        {1, 0, 0b1010},   {-1, 1, 0b0100}, {0, 1, 0b1100},  {1, 1, 0b1000},
    };
    for (const Case& c : cases) EXPECT_EQ(tile(10 + c.dc, 20 + c.dr), transition(c.mask)) << c.dc << "," << c.dr;
    EXPECT_EQ(tile(12, 20), kGrass);
    EXPECT_EQ(ground.t->modified, 1);
}

TEST_F(TileTest, TransitionsOfTwoPaintedTilesMeetInTheTileBetween)
{
    materials(true);
    paint_at(10, 20, kDirt);
    paint_at(12, 20, kDirt);
    // The tile between takes dirt on all four corners: plain dirt.
    EXPECT_EQ(tile(11, 20), kDirt);
    EXPECT_EQ(tile(11, 19), transition(0b0011));
    paint_at(11, 22, kDirt);
    // (11, 21) touches (10, 20), (12, 20) and (11, 22): all corners dirt.
    EXPECT_EQ(tile(11, 21), kDirt);
}

TEST_F(TileTest, WithoutATransitionTheNeighbourStaysAsItWas)
{
    materials(true);
    // Grass-sand has no transitions: painting sand changes only the tile itself.
    paint_at(30, 30, kSand);
    EXPECT_EQ(tile(30, 30), kSand);
    for (int dr = -1; dr <= 1; dr++)
        for (int dc = -1; dc <= 1; dc++)
            if (dc || dr) {
                EXPECT_EQ(tile(30 + dc, 30 + dr), kGrass) << dc << "," << dr;
            }
    // And with no transition types at all, dirt too.
    materials(false);
    paint_at(50, 50, kDirt);
    EXPECT_EQ(tile(51, 50), kGrass);
}

TEST_F(TileTest, PaintingAtTheMapEdgeStaysInsideIt)
{
    materials(true);
    paint_at(0, 0, kDirt);
    paint_at(S - 1, S - 1, kDirt);
    EXPECT_EQ(tile(0, 0), kDirt);
    EXPECT_EQ(tile(1, 1), transition(0b1000));
    EXPECT_EQ(tile(S - 1, S - 1), kDirt);
    EXPECT_EQ(tile(S - 2, S - 1), transition(0b0101));
    // Asked directly for a tile beyond the map, nothing is written.
    EXPECT_EQ(editor_tile_paint(ground.t, -1, 5, kDirt, 0b0001), 0);
    EXPECT_EQ(tile(0, 5), kGrass);
}

TEST_F(TileTest, ALockedTerrainKeepsItsTiles)
{
    materials(true);
    ground.t->locked = 1;
    paint_at(10, 20, kDirt);
    EXPECT_EQ(tile(10, 20), kGrass);
    EXPECT_EQ(tile(11, 20), kGrass);
    EXPECT_EQ(ground.t->modified, 0);
}

TEST_F(TileTest, AMaterialWithVariantsPaintsThemAll)
{
    materials(false);
    Terrain* t = ground.t;
    t->tile_code[3] = code(kDirt, kDirt, 0);  // a variant of dirt ("dirt-alt1")
    t->tile_count = 4;
    std::set<int> seen;
    for (int col = 1; col < S - 1; col += 3) {
        paint_at(col, 60, kDirt);
        seen.insert(tile(col, 60));
    }
    EXPECT_EQ(seen, (std::set<int>{kDirt, 3}));
}

TEST_F(TileTest, TheBrushPaintsEveryTileCentreInsideIt)
{
    materials(true);
    g_editor_tile.value = kDirt;
    g_editor_radius.value = 9;  // 9 units: tile centres (4 units apart) within 9 of the cursor
    aim(202, 202);              // the centre of tile (50, 50)
    editor_tile_stroke();
    for (int row = 45; row <= 55; row++)
        for (int col = 45; col <= 55; col++) {
            float dx = (2 * col + 1) * 2.0f - 202, dz = (2 * row + 1) * 2.0f - 202;
            if (dx * dx + dz * dz < 81) {
                EXPECT_EQ(tile(col, row), kDirt) << col << "," << row;
            } else if (dx * dx + dz * dz > 16 * 16) {
                EXPECT_EQ(tile(col, row), kGrass) << col << "," << row;
            }
        }
}

struct TileMaxCase {
    int codes[4];
    int count;
    double max;
};

TEST_F(TileTest, TheTileSliderOffersThePlainMaterialsThatComeFirst)
{
    const TileMaxCase cases[] = {
        {{code(0, 0, 0), code(1, 1, 0), code(2, 2, 0), code(0, 1, 3)}, 4, 2},
        {{code(0, 0, 0), code(0, 1, 5), code(2, 2, 0), 0}, 3, 0},
        {{code(1, 1, 0), code(1, 1, 0), 0, 0}, 2, 0},  // type 0 does not name itself
        {{0, 0, 0, 0}, 0, 0},
        {{code(0, 0, 0), code(1, 1, 0), 0, 0}, 2, 1},
    };
    for (const TileMaxCase& c : cases) {
        editor_free();
        for (int k = 0; k < 4; k++) ground.t->tile_code[k] = c.codes[k];
        ground.t->tile_count = c.count;
        open();
        EXPECT_EQ(g_editor_tile.max, c.max) << c.count;
    }
}

}  // namespace
