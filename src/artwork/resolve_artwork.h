#pragma once

namespace tolvin {

struct AppState;

// Gives the decision's active session a cover address, a local data-URL copy
// and a track link where it lacks them, from the catalogues, an upload of its
// own image or the caches. Writes only into the decision, and only while the
// same session is still active; never fails visibly. Blocks for searches,
// downloads and uploads.
void resolve_artwork(AppState& state);

}  // namespace tolvin
