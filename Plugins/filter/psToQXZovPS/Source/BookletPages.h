// Booklet imposition (being built).
#pragma once
