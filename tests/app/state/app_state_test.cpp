// What each change of an artwork drops from AppState, and the source maps held together.
#include "app/state/app_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tq::app {
namespace {

/// Every id-keyed map of the state, by name.
struct Field {
  // This is also the text that a case's kept list is matched against, so the spelling in both
  // places must agree.
  const char* name;
  // Both functions lock the map for one call only, so put and has can run one after the other on
  // the same state.
  std::function<bool(AppState&, const std::string&)> has;
  std::function<void(AppState&, const std::string&)> put;
};

// A map fits here if it has mapped_type, contains and insert_or_assign. The entry put in is an
// empty V, because the tests look at presence and not at content.
template <class Map, class V = typename Map::mapped_type>
Field field(const char* name, Guarded<Map> AppState::*member) {
  // The lambdas hold the pointer to the member and not a state, so one list of fields serves the
  // fresh AppState of each case.
  return {name, [member](AppState& s, const std::string& id) { return (s.*member).lock()->contains(id); },
          [member](AppState& s, const std::string& id) { (s.*member).lock()->insert_or_assign(id, V{}); }};
}

// A map left out of this list is not checked by the cases below, so a new id-keyed map needs its
// own entry here.
const std::vector<Field>& fields() {
  static const std::vector<Field> all = {
      field("artworks", &AppState::artworks),           field("source_paths", &AppState::source_paths),
      field("source_bytes", &AppState::source_bytes),   field("preview_rasters", &AppState::preview_rasters),
      field("ink_coverage", &AppState::ink_coverage),   field("vector_bytes", &AppState::vector_bytes),
      field("vector_paths", &AppState::vector_paths),   field("export_rasters", &AppState::export_rasters),
      field("originals", &AppState::originals),
  };
  return all;
}

// Each map starts with "a" and "b", and the change is aimed at "a". After "pixels changed", for
// example, "a" must remain in two of the nine maps and be gone from the other seven.
TEST(AppStateChanges, EachCauseDropsWhatWasMadeFromWhatItChanged) {
  struct Case {
    const char* cause;
    std::function<void(AppState&)> run;
    std::vector<std::string> kept;  // the maps still holding "a"
  } cases[] = {
      {"ai image applied", [](AppState& s) { s.ai_image_applied("a"); },
       {"artworks", "source_paths", "source_bytes", "vector_bytes", "vector_paths", "originals"}},
      {"pixels changed", [](AppState& s) { s.pixels_changed("a"); }, {"artworks", "originals"}},
      {"content replaced", [](AppState& s) { s.content_replaced("a"); }, {"artworks"}},
      // The preview cache drops what is not loaded whenever it is read.
      {"removed", [](AppState& s) { s.artwork_removed("a"); }, {"preview_rasters"}},
      {"removed but b", [](AppState& s) { s.artworks_removed([](std::string_view id) { return id != "b"; }); },
       {"preview_rasters"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cause);
    AppState s;
    for (const Field& f : fields()) {
      f.put(s, "a");
      f.put(s, "b");
    }
    c.run(s);
    for (const Field& f : fields()) {
      const bool kept = std::find(c.kept.begin(), c.kept.end(), f.name) != c.kept.end();
      EXPECT_EQ(f.has(s, "a"), kept) << f.name;
      // The other artwork must survive each cause. In "removed but b" the predicate is true for
      // the ids to drop, so "b" stays.
      EXPECT_TRUE(f.has(s, "b")) << f.name;
    }
  }
}

TEST(LoadedArtworks, TheContentIndexFollowsEveryChange) {
  const auto of = [](const std::string& hash) {
    LoadedArtwork loaded;
    loaded.artwork.sourceHash = hash;
    return loaded;
  };
  LoadedArtworks arts;
  // Finds the id by comparing addresses, so with_hash must point at the map's own entry. "lost"
  // would mean that the pointer matches no entry.
  const auto id_of = [&](const std::string& hash) -> std::string {
    const LoadedArtwork* found = arts.with_hash(hash);
    if (!found) return "none";
    for (const auto& [id, loaded] : arts) {
      if (&loaded == found) return id;
    }
    return "lost";
  };
  // The larger id goes in first, so the later answer "a" cannot come from insertion order.
  arts.insert_or_assign("b", of("h1"));
  arts.insert_or_assign("a", of("h1"));
  EXPECT_TRUE(arts.emplace("c", of("h2")));
  EXPECT_FALSE(arts.emplace("c", of("h9")));  // taken: nothing changes
  EXPECT_EQ(id_of("h1"), "a");                // the smallest id of the content, as a scan in id order finds
  EXPECT_EQ(id_of("h9"), "none");
  arts.erase("a");
  EXPECT_EQ(id_of("h1"), "b");
  // The callback changes the hash in place, so the index has to be brought up to date after it.
  // With "a" already erased, nothing holds "h1" any more.
  ASSERT_TRUE(arts.update("b", [](LoadedArtwork& l) { l.artwork.sourceHash = "h3"; }));
  EXPECT_EQ(id_of("h1"), "none");
  EXPECT_EQ(id_of("h3"), "b");
  arts.insert_or_assign("c", of("h1"));  // another content under the same id
  EXPECT_EQ(id_of("h2"), "none");
  EXPECT_EQ(id_of("h1"), "c");
  arts.erase_if([](std::string_view id) { return id == "c"; });
  EXPECT_EQ(id_of("h1"), "none");
  // Updating an unknown id reports false and adds nothing: of all the ids used, only "b" is left.
  EXPECT_FALSE(arts.update("zz", [](LoadedArtwork&) {}));
  EXPECT_EQ(arts.size(), 1u);
}

TEST(AppStateChanges, TheSourceViewHoldsItsMapsUntilItGoes) {
  AppState s;
  // The optional lets the test end the view at a chosen point, before the end of the scope.
  std::optional<AppState::Sources> view(s.lock_sources());
  view->originals->insert_or_assign("a", LoadedArtwork{});
  // Another task taking one of the maps waits for the view.
  std::thread other([&] { s.originals.lock()->erase("a"); });
  EXPECT_TRUE(view->originals->contains("a"));
  // The view has to go before the join: the other thread may be waiting for its map, and joining
  // first would then never return.
  view.reset();
  other.join();
  EXPECT_FALSE(s.originals.lock()->contains("a"));
}

}  // namespace
}  // namespace tq::app
