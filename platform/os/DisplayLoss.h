#pragma once
// The connection to the X server was lost (the server ended or went away):
// whichever layer's connection saw it first notes it, and the host ends.
namespace vantle::os {
void note_display_lost();
bool display_lost();
}  // namespace vantle::os
