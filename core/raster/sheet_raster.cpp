/*
 * Draws the pieces of one sheet into a single RGBA raster, in stages that each finish before the
 * next begins. Pieces become render keys, equal keys fall together, the cache supplies what it
 * holds, the other keys are resized and turned in parallel, and the results are copied into the
 * sheet row by row. The parallel tasks write to different elements of vectors sized beforehand, so
 * they take no lock.
 */
#include "core/raster/sheet_raster.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <tuple>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace tq::output {

// Gives 0 when either side is 0. The limit leaves 2,000,000,000 pixels: at a width of 40,000 a
// height of 50,000 just passes and 50,001 is refused.
std::optional<std::uint64_t> raster_bytes(std::uint64_t width, std::uint64_t height) {
  // By division, so that no product can wrap.
  if (width != 0 && height > kMaxRasterBytes / 4 / width) return std::nullopt;
  return width * height * 4;
}

std::vector<SheetPiece> collect_sheet_draw_items(std::span<const job::Placement> placements, const job::Sheet& sheet,
                                                 const ItemRasters& rasters,
                                                 const std::map<std::string, job::BoxSize>& sizes) {
  std::vector<SheetPiece> pieces;
  for (const auto& p : placements) {
    if (p.sheetIndex != sheet.index) continue;
    if (auto piece = find_placement_artwork(rasters, p, sizes)) pieces.push_back(std::move(*piece));
  }
  return pieces;
}

std::expected<image::RgbaImage, ExportError> compose_sheet_raster(std::int64_t width_um, std::int64_t height_um,
                                                                  std::uint32_t dpi,
                                                                  std::span<const SheetPiece> pieces,
                                                                  ResizeFilter filter, RenderedPieceCache* cache) {
  const std::uint32_t sheet_w = um_to_px(width_um, dpi);
  const std::uint32_t sheet_h = um_to_px(height_um, dpi);
  if (!raster_bytes(sheet_w, sheet_h)) return std::unexpected(ExportError::out_of_memory());
  try {
    // Render keys in piece order; each distinct key once.
    std::vector<std::optional<RenderKey>> piece_keys(pieces.size());
    std::map<RenderKey, std::size_t> slot_of;
    std::vector<RenderKey> keys;
    std::vector<const image::SharedRgba*> sources;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const SheetPiece& piece = pieces[i];
      if (!piece.raster) continue;
      const auto size = placement_pixel_size(piece, dpi);
      if (!size) continue;
      const RenderKey key{piece.raster.get(), size->first, size->second, piece.rotationDeg};
      const auto [rw, rh] = rendered_size(key);
      // Both the resized and the turned raster must fit, since a turn can change the pixel size.
      if (!raster_bytes(key.width, key.height) || !raster_bytes(rw, rh)) {
        return std::unexpected(ExportError::out_of_memory());
      }
      piece_keys[i] = key;
      // The slot is the index the key is about to take in keys, and emplace leaves a known key
      // alone. Pieces with keys A, B, A give keys {A, B} and use slots 0, 1, 0.
      if (slot_of.emplace(key, keys.size()).second) {
        keys.push_back(key);
        sources.push_back(&piece.raster);
      }
    }
    std::vector<std::shared_ptr<const RenderedPiece>> rendered(keys.size());
    // Bytes rather than vector<bool>, whose packed bits would make parallel writes for
    // neighbouring keys a data race.
    std::vector<char> made(keys.size(), 0);
    if (cache != nullptr) {
      cache->drop_expired();
      for (std::size_t k = 0; k < keys.size(); ++k) rendered[k] = cache->find(*sources[k], keys[k], filter);
    }
    // The keys still to render, by their resize: the turns of one artwork at one size share it.
    std::map<std::tuple<const image::RgbaImage*, std::uint32_t, std::uint32_t>, std::size_t> group_of;
    std::vector<std::vector<std::size_t>> groups;
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (rendered[k]) continue;
      const auto [at, fresh] = group_of.try_emplace({keys[k].raster, keys[k].width, keys[k].height}, groups.size());
      if (fresh) groups.emplace_back();
      groups[at->second].push_back(k);
    }
    tbb::parallel_for(std::size_t{0}, groups.size(), [&](std::size_t g) {
      const std::vector<std::size_t>& group = groups[g];
      const RenderKey& first = keys[group.front()];
      image::RgbaImage sized = resize_rgba(*first.raster, first.width, first.height, filter);
      tbb::parallel_for(std::size_t{0}, group.size(), [&](std::size_t j) {
        const std::size_t k = group[j];
        // Only a group of one may give its resized raster away; in a larger group the other turns
        // still read it.
        rendered[k] = std::make_shared<const RenderedPiece>(
            group.size() == 1 ? turn_resized_piece(std::move(sized), keys[k]) : turn_resized_piece(sized, keys[k]));
        made[k] = 1;
      });
    });
    if (cache != nullptr) {
      // Stored after the parallel loops, from this thread alone; keys found in the cache have made
      // at 0 and are not stored again.
      for (std::size_t k = 0; k < keys.size(); ++k)
        if (made[k]) cache->store(*sources[k], keys[k], filter, rendered[k]);
    }

    // Holds bare pointers; the vector rendered keeps the rasters alive until the sheet is filled.
    std::vector<PlacedPiece> placed;
    placed.reserve(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (!piece_keys[i]) continue;
      placed.push_back({rendered[slot_of.at(*piece_keys[i])].get(), um_to_px_signed(pieces[i].xUm, dpi),
                        um_to_px_signed(pieces[i].yUm, dpi)});
    }

    image::RgbaImage sheet(sheet_w, sheet_h);
    if (sheet_w > 0 && !placed.empty()) {
      // Split by rows, not by pieces: each row is filled by one task from the whole list, so
      // overlapping pieces are never written by two tasks at once.
      tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, sheet_h), [&](const tbb::blocked_range<std::uint32_t>& rows) {
        for (std::uint32_t y = rows.begin(); y != rows.end(); ++y) {
          copy_rows_into_sheet(y, std::span<std::uint8_t>(sheet.row(y), sheet.stride()), placed);
        }
      });
    }
    return sheet;
  } catch (const std::bad_alloc&) {
    return std::unexpected(ExportError::out_of_memory());
  } catch (const std::length_error&) {
    // A vector asked for more than its max_size throws this; callers get the same error as for
    // bad_alloc.
    return std::unexpected(ExportError::out_of_memory());
  }
}

}  // namespace tq::output
