#include "core/raster/piece_cache.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "core/raster/sheet_raster.hpp"
#include "tests/support/raster_fixtures.hpp"

namespace tq::output {
namespace {

using testing::share;
using testing::solid;

std::shared_ptr<const RenderedPiece> piece_of(std::uint32_t w, std::uint32_t h) {
  return std::make_shared<const RenderedPiece>(RenderedPiece{image::RgbaImage(w, h), false});
}

TEST(RenderedPieceCache, FindsOnlyTheSameRasterSizeTurnAndFilter) {
  RenderedPieceCache cache;
  const auto art = share(solid(4, 4, 9, 9, 9, 255));
  const RenderKey key{art.get(), 10, 10, 0};
  const auto piece = piece_of(10, 10);
  cache.store(art, key, ResizeFilter::Triangle, piece);
  EXPECT_EQ(cache.find(art, key, ResizeFilter::Triangle), piece);
  EXPECT_EQ(cache.find(art, key, ResizeFilter::Nearest), nullptr);
  EXPECT_EQ(cache.find(art, RenderKey{art.get(), 10, 11, 0}, ResizeFilter::Triangle), nullptr);
  EXPECT_EQ(cache.find(art, RenderKey{art.get(), 10, 10, 90}, ResizeFilter::Triangle), nullptr);
  // An equal raster that is another object is another artwork state.
  const auto twin = share(solid(4, 4, 9, 9, 9, 255));
  EXPECT_EQ(cache.find(twin, RenderKey{twin.get(), 10, 10, 0}, ResizeFilter::Triangle), nullptr);
  // A key that names another raster than the one given is never stored nor found.
  cache.store(twin, key, ResizeFilter::Nearest, piece);
  EXPECT_EQ(cache.find(twin, key, ResizeFilter::Nearest), nullptr);
  EXPECT_EQ(cache.size(), 1u);
}

TEST(RenderedPieceCache, ForgetsPiecesOfRastersThatAreGone) {
  RenderedPieceCache cache;
  auto art = share(solid(4, 4, 1, 2, 3, 255));
  const RenderKey key{art.get(), 8, 8, 0};
  cache.store(art, key, ResizeFilter::Triangle, piece_of(8, 8));
  EXPECT_EQ(cache.bytes(), 8u * 8 * 4);
  // A new raster that takes the freed raster's address (made here by aliasing the address, which
  // the cache only compares) does not get the old piece.
  art.reset();
  const auto owner = share(solid(1, 1, 0, 0, 0, 0));
  const image::SharedRgba at_old_address(owner, key.raster);
  EXPECT_EQ(cache.find(at_old_address, key, ResizeFilter::Triangle), nullptr);
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.bytes(), 0u);
  // Entries of rasters that are gone are swept.
  auto other = share(solid(4, 4, 1, 2, 3, 255));
  cache.store(other, RenderKey{other.get(), 8, 8, 0}, ResizeFilter::Triangle, piece_of(8, 8));
  other.reset();
  cache.drop_expired();
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.bytes(), 0u);
}

TEST(RenderedPieceCache, KeepsToItsBoundLeastRecentlyUsedOutFirst) {
  const std::size_t one = 10 * 10 * 4;
  RenderedPieceCache cache(3 * one);
  const auto art = share(solid(4, 4, 5, 5, 5, 255));
  auto key = [&](std::uint32_t w) { return RenderKey{art.get(), w, 100 / w, 0}; };
  for (std::uint32_t w : {10u, 20u, 25u}) cache.store(art, key(w), ResizeFilter::Triangle, piece_of(w, 100 / w));
  ASSERT_NE(cache.find(art, key(10), ResizeFilter::Triangle), nullptr);  // now the most recent
  cache.store(art, key(50), ResizeFilter::Triangle, piece_of(50, 2));
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_EQ(cache.bytes(), 3 * one);
  EXPECT_EQ(cache.find(art, key(20), ResizeFilter::Triangle), nullptr);  // the oldest went
  EXPECT_NE(cache.find(art, key(10), ResizeFilter::Triangle), nullptr);
  // A piece above the bound is not kept, and pushes nothing out.
  cache.store(art, RenderKey{art.get(), 40, 40, 0}, ResizeFilter::Triangle, piece_of(40, 40));
  EXPECT_EQ(cache.size(), 3u);
}

TEST(RenderedPieceCache, ComposedSheetIsTheSameWithAndWithoutIt) {
  const auto art = share(solid(40, 30, 200, 40, 10, 128));
  const SheetPiece pieces[] = {{art, 0, 0, 1000, 700, 0}, {art, 900, 300, 700, 1000, 90}, {art, 200, 1200, 900, 900, 33}};
  RenderedPieceCache cache;
  const auto plain = compose_sheet_raster(2000, 2500, 254, pieces, ResizeFilter::Triangle);
  const auto first = compose_sheet_raster(2000, 2500, 254, pieces, ResizeFilter::Triangle, &cache);
  EXPECT_EQ(cache.size(), 3u);
  const auto again = compose_sheet_raster(2000, 2500, 254, pieces, ResizeFilter::Triangle, &cache);
  ASSERT_TRUE(plain && first && again);
  EXPECT_EQ(*first, *plain);
  EXPECT_EQ(*again, *plain);
  EXPECT_EQ(cache.size(), 3u);
}

}  // namespace
}  // namespace tq::output
