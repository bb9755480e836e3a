// Immediate-mode widgets and text pages.
// NOTE: only the text page that the main loop and the loading screen use exists yet;
// the widget module replaces it.
#pragma once

// Pushes the matrix and sets up n text lines over the window's height: line 1 fills the
// top 1/n and x = 0 is the window's left edge.
void text_begin_lines(float n);
// Pops the matrix of a text page.
void widget_end();
