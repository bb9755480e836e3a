// Cameras and projection: what the listener of the engine sound is.
// NOTE: only the two globals the engine sound reads exist yet; the cameras, their
// controls, the keyframes and the scene renderer that fills them come later.
#pragma once

// The listener's velocity (ft/s) for the Doppler shift, set by the camera in use.
extern float g_listener_vel[3];
// The camera of the last drawn frame, row-major; its columns are the right, up and back
// axes in the world (the position is g_camera_pos, core/model.h).
extern float g_camera_matrix[9];
