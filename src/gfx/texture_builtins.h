// The texture rows of the graphics family: the share of its texture an image covers, preload
// and priority (which only touch the back-end texture), the global texture scale the decoders
// read, the texture coordinates of a handle or a sprite frame, and a sprite frame's texture.
// Owns: nothing; hands its callbacks to the family's row table (Graphics_ProvideBuiltin).
// Invariant: a texture argument is resolved through the handle table only: a registered
// page-entry handle names its entry, a texture id its texture, and any other number is read
// as a plain texture id (never as an address).
// Main thread only.
#pragma once

// Fills the eight rows; false when a row name is missing from the family's table.
bool TextureRows_ProvideBuiltins();
