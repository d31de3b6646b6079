// Poster tiling (being built).
#pragma once
