// A track's centre line: the builder's source of truth for where the track runs.
// A closed spline through control points, resampled every foot of its length, with
// a width at every point and the named features (jumps, berms, whoops) laid along
// it by distance. The terrain is shaped from it, and the timing gates, start
// positions, racing lines and trackside objects are placed from it.
//
// Frame: world x and z on the ground, y up. At every point the tangent t is the
// direction of travel and the lateral axis r = (-t.z, t.x) points to the rider's
// right; a positive lateral offset lies right of the centre line. A positive
// curvature turns right.
#pragma once
#include <string>
#include <vector>

enum class TrackFeatureKind {
    StartStraight,  // the start gate and the straight behind and ahead of it
    Berm,           // a turn banked up on its outside, with a lip
    OffCamber,      // a turn whose surface falls away to the outside
    TableTop,
    Double,         // two jumps in a rhythm section
    Triple,         // three jumps in a rhythm section
    Whoops,
    StepUp,
    FinishJump,
};

struct TrackFeature {
    TrackFeatureKind kind;
    std::string name;  // "first turn", "table-top", ...
    float s0, s1;      // distance range along the line (s0 < s1; may exceed length and wrap)
    float height;      // jump or whoop height in feet; bank slope for berms (rise per foot)
    int turn;          // berms and off-camber turns: +1 right-hand, -1 left-hand; else 0
};

struct TrackPoint {
    float x, z;       // centre position
    float tx, tz;     // unit tangent (direction of travel)
    float width;      // full width of the riding surface, feet
    float curvature;  // 1/radius, > 0 turning right
};

struct TrackControl {
    float x, z, width;
};

struct TrackLine {
    std::vector<TrackPoint> points;  // every `step` feet from s = 0; the last joins the first
    float step = 1.0f;
    float length = 0.0f;
    std::vector<float> control_s;    // distance of every control point along the line
    std::vector<TrackFeature> features;
    float gate_s = 0.0f;             // the start gate: riders line up across the line here
    float start_end_s = 0.0f;        // where the start straight ends (entry of the first turn)
    float finish_s = 0.0f;           // the finish line (after the finish-line jump)
};

// One take-off of a jump, as offsets from the feature's start: the lip, where the rider
// leaves the ground, and the point he must fly past to clear the jump (the far edge of a
// table, the crest of the last hump, the edge of a step-up's deck). Between the two lies
// the ground where a rider who comes up short lands.
struct TrackJump {
    float lip;
    float clear;
};

// Height a jump adds to the track bed at offset o from the feature's start; 0 outside
// it and for features that are no jumps.
float track_feature_height(const TrackFeature& f, float o);
// The take-offs of a jump feature; none for the others.
std::vector<TrackJump> track_feature_jumps(const TrackFeature& f);

// Builds the resampled line from closed control points (a Catmull-Rom spline).
void track_line_build(TrackLine* line, const std::vector<TrackControl>& controls, float step);
// Distance wrapped into [0, length).
float track_line_wrap(const TrackLine& line, float s);
// The line at distance s (wrapped), interpolated between the stored points.
TrackPoint track_line_at(const TrackLine& line, float s);
// The nearest point of the line to (x, z): its distance along the line, and the
// signed lateral offset of (x, z) from it (> 0 to the right).
float track_line_nearest(const TrackLine& line, float x, float z, float* lateral);
// Features of a kind, in order along the line.
std::vector<const TrackFeature*> track_line_features(const TrackLine& line, TrackFeatureKind kind);
// 1 when s lies inside the feature's range (with wrapping).
int track_feature_contains(const TrackLine& line, const TrackFeature& f, float s);
// Distance from the feature's start to s along the line (negative before it).
float track_feature_offset(const TrackLine& line, const TrackFeature& f, float s);

// The sample track's centre line, built on first use (the same every run).
const TrackLine& rabbithill_line();
