// Readers and writers of the game's picture files (PPM, PGM, the predictive Z6/Z7 form
// and PNG). Colour images come back with their whole mip chain in one xmalloc'd buffer,
// ready for upload; the caller frees it. Every reader goes through the file layer.
#pragma once
#include <cstddef>
#include <cstdint>
#include "core/file.h"

// Flag bit of img_make_mip_level: a level takes the largest alpha of its block.
constexpr int IMG_MIP_MAX_ALPHA = 1;
// Largest side a reader accepts; larger pictures are refused as broken files.
constexpr int IMG_MAX_SIDE = 16384;
// Most text tags one picture keeps (its text chunks and its ".info" file together); a
// real .info holds a few tags, so more is a hostile file and is cut.
constexpr size_t IMG_INFO_MAX = size_t(4) << 20;

// Bytes of a w x h picture with its mip chain down to 1 x 1 (channels x the sum of
// the levels' pixels); 0 when a side is below 1 or above IMG_MAX_SIDE.
size_t img_chain_bytes(int w, int h, int channels);

// Reads the magic with "%15s": "P3"/"P6" as PPM, "Z6"/"Z7" predictive; always RGB with mips.
int img_read_stream(Stream* s, unsigned char** pixels, int* w, int* h);
// After the magic "P6" or "P3": RGB with mips.
int img_read_ppm(const char* magic, Stream* s, unsigned char** pixels, int* w, int* h);
// After the magic "Z6" or "Z7": channels 3 or 4, with mips.
int img_read_predictive(const char* magic, Stream* s, unsigned char** pixels, int* w, int* h, int channels);
// Reads its own magic ("P5" or "P2"); one byte per pixel, no mip chain.
int img_read_pgm(Stream* s, unsigned char** pixels, int* w, int* h);
// RGB or RGBA (channels 3 or 4) with mips; *info is the text tags (or NULL), freed by the caller.
int img_read_png(const char* name, unsigned char** pixels, int* w, int* h, int* channels, char** info);
// One 16-bit grey sample per pixel in host byte order, rows top to bottom, no mip chain.
int img_read_png16(const char* name, uint16_t** samples, int* w, int* h);
// RGBA for the font loader: a PNG, else a Z6/Z7 file read with 4 channels.
int img_load_rgba(const char* name, unsigned char** pixels, int* w, int* h);

// Samples in host byte order, rows top to bottom, as a 16-bit greyscale PNG.
int img_write_png16(const char* name, const uint16_t* samples, int w, int h);
// Rows stored bottom to top (as glReadPixels gives them); the PNG gets the top row first.
int img_write_png_rgb(const char* name, const unsigned char* pixels, int w, int h);
// RGBA base level, rows top to bottom (the data builder's pictures).
int img_write_png_rgba(const char* name, const unsigned char* pixels, int w, int h);

// Fill the mip chain behind a base level in place (plain alpha-weighted averaging).
void img_build_mips_rgb(unsigned char* pixels, int w, int h);
void img_build_mips_rgba(unsigned char* pixels, int w, int h);
// The whole chain behind the base level with the given flags.
void img_build_mips(unsigned char* pixels, int w, int h, int channels, int flags);
// Writes the level after the w x h level at pixels, right behind it.
void img_make_mip_level(unsigned char* pixels, int w, int h, int channels, int flags);
