// Text in the game's own face for the data builder's pictures (banners, boards).
#pragma once
#include <string>
#include <vector>

// One line of text in DejaVu Sans Bold, the face of the game's font, at a nominal pixel
// height: coverage bytes (0..255) w x h, rows top to bottom, the baseline `baseline` rows
// down. 0 when the face cannot be loaded.
struct TextLine {
    int w = 0, h = 0, baseline = 0;
    std::vector<unsigned char> coverage;
};
int build_text_line(const std::string& text, int pixel_height, TextLine* out);
