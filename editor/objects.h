// The editor's track-object tools: timing gates (move, turn by the handle at the rim
// the gate faces), billboards (pick, lay trails of copies, delete) and statues (pick,
// move, turn by the handle behind them, copy, delete, spread evenly).
#pragma once

// Timing Gate mode: press picks a gate or its handle, else selects the gate whose half
// disc holds the cursor; each frame of the drag moves or turns the picked gate.
void editor_gate_press();
void editor_gate_drag();
// Where a gate's turning handle lies: its centre plus its radius along its facing.
// 0 when the gate faces nowhere.
int editor_gate_handle(int gate, float* x, float* z);

// Billboards mode: press picks the next billboard under the cursor or lays a copy of the
// selected one there; the drag lays further copies a spacing apart.
void editor_billboard_press();
void editor_billboard_drag();
// Removes the next saved billboard under the cursor (Delete or "x").
void editor_billboard_delete();

// Statues mode: press picks a statue or its handle; the drag moves or turns it.
void editor_statue_press();
void editor_statue_drag();
// Where a statue's turning handle lies: behind it, the handle distance against its facing.
void editor_statue_handle(int statue, float* x, float* z);
// Removes the first saved statue under the cursor.
void editor_statue_delete();
// A copy of the selected statue at the cursor.
void editor_statue_place();
// Spreads the statues after the selected one evenly between it and the last statue.
void editor_statues_interpolate();
