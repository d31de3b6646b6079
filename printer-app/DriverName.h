// The driver's name, as `add -m`, the state file and auto-add know it.
#pragma once

namespace papp {

inline constexpr char kDriverName[] = "obrenta_790";

}  // namespace papp
