// Placement of logical pages in the cells of an output page, for N-up layouts,
// booklets and posters: paper size and margins, the translate-and-scale of one
// logical page, its turned-by-180-degrees counterpart, and page frames.
//
// All arithmetic is single precision, in the order the printer job's figures were
// always computed in: the numbers written are part of the job's format.
#pragma once

#include "FilterJob.h"

#include <cups/cups.h>
#include <cups/ppd.h>

#include <cstdio>

// Cell grids of the N-up layouts: columns x rows.
enum NupGrid {
    kGrid2up = 0,      // 2 x 1
    kGrid4up = 1,      // 2 x 2
    kGrid6up = 2,      // 3 x 2, portrait-like jobs
    kGrid6upLand = 3,  // 2 x 3, landscape-like jobs
    kGrid9up = 4,      // 3 x 3
    kGrid16up = 5,     // 4 x 4
    kGridCount = 6,
};

// Order in which the cells are filled: the tables' index of a NupOrder.
enum NupDirection {
    kDirZ = 0,   // kNupOrderZ and any unknown code
    kDirRZ = 1,  // kNupOrderRZ
    kDirN = 2,   // kNupOrderN
    kDirRN = 3,  // kNupOrderRN
    kDirCount = 4,
};

// One cell-order table pair: for position k (0-based) on the output page, x[k] is
// the 1-based column from the left and y[k] the 1-based row from the bottom.
// Entries beyond columns * rows are 0.
struct CellOrder {
    int columns;
    int rows;
    int x[16];
    int y[16];
};

// The table for a grid and direction (iConv<layout><direction>_X/_Y, for example
// iConv4upZ); `mirrored` gives the table turned by 180 degrees (iR180Conv...: column
// c becomes columns + 1 - c, row r becomes rows + 1 - r). All of them are built at
// compile time from the fill rule of each direction. A grid or direction out of
// range gives an empty table (columns and rows 0).
const CellOrder& stCellOrder(NupGrid grid, NupDirection direction, bool mirrored);

// The direction code of iGetNupOrder (a NupOrder, or any int) mapped to its tables;
// a code that is no NupOrder fills as kNupOrderZ.
NupDirection eNupDirection(int layoutDirection);

// What the placement reads from a job, read once per job rather than once per page
// (the option lookups behind it are not cheap enough to repeat for every page). The
// codes are kept as ints: a placement takes any code and treats unknown ones as the
// accessors' fallbacks.
struct NupJob {
    int nup;          // iGetNupFaces, a NupCount
    int direction;    // iGetNupOrder, a NupOrder
    int orientation;  // iGetOrient, an Orientation
    int booklet;      // iGetBooklet, a BookletBinding (kBookletNone for no booklet)
    int size[2];      // vGetPaperSize, preset 0
    int margin[2];    // vGetPaperMargin
};
void vReadNupJob(const ppd_file_t* ppd, int numOptions, cups_option_t* options, NupJob* job);

// Paper size in points: the job's custom media size, else the first marked page size
// of the job's PPD, truncated toward zero; left unchanged without either.
// A "Custom." media value that yields no size (no "x" in it) is no custom size.
void vGetPaperSize(const ppd_file_t* ppd, int numOptions, cups_option_t* options, int size[2]);
// Left and bottom imageable-area margins in points, truncated toward zero: the PPD's
// custom margins for a custom size, else those of the first marked page size; 12 and
// 12 without a marked size or without a PPD.
void vGetPaperMargin(const ppd_file_t* ppd, int numOptions, cups_option_t* options, int margin[2]);

// Fitted scale and centring offset: kind 1 (2-up, booklets) sets scaleX, scaleY and
// offsetY; kind 3 (6-up) sets scaleX, scaleY and offsetX; other kinds change nothing.
void vConvertNupScale(const int size[2], const int margin[2], float* scaleX, float* scaleY,
                      float* offsetX, float* offsetY, int kind);

// Translation and uniform scale of the logical page at `position` (the running
// number of the pages placed N-up; only position modulo the N-up count matters).
// The caller writes them with "%.1f %.1f translate %.03f %.03f scale\n". The ...For
// variants take the job as vReadNupJob read it; the others read it on each call.
void vCreateOffsetWithNupFor(const NupJob& job, float* x, float* y, float* scale, int position);
void vCreateOffsetWithNup(const ppd_file_t* ppd, float* x, float* y, float* scale, int position,
                          int numOptions, cups_option_t* options);
// The same for a job turned by 180 degrees: mirrored cell orders, and 2-up and
// booklets keep the fixed scale 0.678 (2-up also without the centring offset).
void vCreateOffsetWithNupR180For(const NupJob& job, float* x, float* y, float* scale, int position);
void vCreateOffsetWithNupR180(const ppd_file_t* ppd, float* x, float* y, float* scale, int position,
                              int numOptions, cups_option_t* options);

// Writes the frame of one logical page (a FrameStyle; kFrameNone or a code out of
// range writes nothing), in the
// page's own coordinates inside its placement; width and height are the paper size.
void vWriteFrame(FILE* out, int borderType, int orientation, int nup, float width, float height);

// For a cgpdftops document printed without a spool file, with 180-degree rotation:
// writes the placement line that replaces `line` (its "translate ... scale" line)
// for the job's current logical page (its page count so far), with the mirrored cell
// order. The scale the line carries is kept when it has both values. Writes nothing
// for N-up counts without a layout (a count below 1 is taken as 1).
void WritePS_Nup_Rotate180_with_cgpdftops(const FilterJob& job, const char* line, FILE* out);
