// Height gradients: straight or radial ramps whose cross-section (the profile) is a
// line-and-curve function of distance, edited point by point; the gradient tools of the
// Gradient Placement and Gradient Edit modes. Everything acts on the selected gradient.
#pragma once
#include "editor/editor.h"

// The selected gradient, or NULL when the selection is out of range.
Gradient* gradient_selected();
// Appends a gradient with an empty profile and selects it; its index, -1 when the
// array could not grow.
int gradient_add(float x0, float z0, float x1, float z1);
// Appends a profile point and its segment type to both arrays, or to neither. 1 on success.
int gradient_point_append(Gradient* g, float distance, float height, unsigned char type);
// Puts the profile in ascending distance (points of equal distance keep their order).
void gradient_profile_sort(Gradient* g);
// Frees every gradient and the array.
void gradients_free();

// A new gradient from the view centre 50 units along +x, flat, selected.
void gradient_new();
// Flatten: the profile becomes {0, 0} and {length, 0}, both lines.
void gradient_profile_reset();
// Slope of the selected profile at point i.
float gradient_profile_slope(int i);
// Curve value of segment i at fraction t (cubic Hermite with the point slopes).
float gradient_segment_eval(int i, float t);
// Profile height at distance d; 0 without a selected gradient or points.
float gradient_profile_eval(float d);
// The linear gradient at (x, z): the profile at the signed distance along the axis.
float gradient_linear_height(float x, float z);
// The radial gradient at (x, z): distance from the start on the end's side, from the
// axis line behind it.
float gradient_radial_height(float x, float z);

// Copy Gradient: a new gradient 10 units to the side with the same profile.
void gradient_copy();
// Set From Terrain: the profile follows the reference surface from start to end,
// thinned where straight lines or curves already describe it.
void gradient_set_from_terrain();

// Gradient Placement: pick an end point or select a gradient; drag; release.
void gradient_placement_press();
void gradient_placement_drag();
void gradient_placement_release();
// Gradient Edit: pick or insert a profile point; drag it.
void gradient_edit_press();
void gradient_edit_drag();
