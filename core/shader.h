// The game's five GLSL programs and the one switch every drawing module goes through.
#pragma once

struct ShaderSlot {
  unsigned program;   // GL object handles, 0 = none
  unsigned vertex;
  unsigned fragment;
};

// Slot numbers for shader_use. Slot 0 is the fixed-function pipeline.
enum {
  SHADER_FIXED = 0,
  SHADER_LIT = 1,
  SHADER_ENV = 2,
  SHADER_NORM_LIT = 3,
  SHADER_NORM_ENV = 4,
  SHADER_NORM_SPEC_LIT = 5,
  SHADER_SLOT_COUNT = 6,
};

extern ShaderSlot g_shader_slots[SHADER_SLOT_COUNT];
extern unsigned g_shader_current;        // slot in use, 0..5
extern int g_stat_shader_switches;       // real switches; the scene renderer resets it per frame

// Builds slots 1 to 5; 1 on success, 0 when a shader extension is missing or a build fails.
// After a failure every slot is cleared and both shader flags are 0, so drawing falls back
// to the fixed-function pipeline.
int shaders_init();
// Builds one slot from its two source texts; 1 on success. On failure every object of every
// slot is deleted.
int shader_build(unsigned slot, const char* vertex_source, const char* fragment_source,
                 const char* name);
// Makes the slot's program current; a slot above 5, or the one already current, does nothing.
void shader_use(unsigned slot);
// m: row-major 3x3 rotation from reflected eye-space directions into environment-map space,
// for the "env" and "norm_env" programs. Leaves slot 0 current.
void shader_set_envmat(const float m[9]);
