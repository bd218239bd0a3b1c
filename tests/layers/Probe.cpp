// Compiled once per row of the layer-probe table in tests/CMakeLists.txt, as a file of that row's
// layer: it builds exactly when the layer may include the header.
#include VINDARA_PROBE_HEADER

int vindaraLayerProbe() { return 0; }
