// A worker's first decodings, run before it says it is ready: a fresh process sets up
// libvips's operations and faults in its heap on its first decodings, about 6 ms of a
// zoom view's first requests that a warmed worker does not spend. A small tiled JPEG
// pyramid is made in a memory file and decoded as a zoom view's first requests decode a
// stored one: its levels listed, a level whole, a region of tiles.
#pragma once

namespace lumo::converter {

// Decodes the made pyramid; what fails is left for the jobs to meet.
void WarmUpDecoders();

}  // namespace lumo::converter
