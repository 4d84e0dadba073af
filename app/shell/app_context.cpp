/*
 * Assembles the application's fixed description: the icon is computed pixel by pixel, the policy
 * text comes from its own function, and the page files are given as a lookup function, so none of
 * them is looked up while the description is built.
 */
#include "app/shell/app_context.hpp"

#include "app/shell/csp.hpp"

namespace tq::app {
namespace {

// A sheet with three nested pieces on a dark tile: the window's icon, drawn once.
std::array<std::uint8_t, kIconSide * kIconSide * 4> draw_icon() {
  std::array<std::uint8_t, kIconSide * kIconSide * 4> px{};
  struct Box {
    int x0, y0, x1, y1;
    std::uint8_t r, g, b;
  };
  // The far edges are exclusive: the first piece covers columns 7 to 16, which leaves columns 17
  // and 18 as the gap before the second piece at 19. The pieces don't overlap, so their order
  // doesn't matter.
  constexpr Box kPieces[] = {{7, 7, 17, 17, 0xf2, 0x8c, 0x28},
                             {19, 7, 25, 25, 0x2a, 0xb0, 0xa0},
                             {7, 19, 17, 25, 0xe8, 0xe4, 0xd8}};
  for (int y = 0; y < kIconSide; ++y) {
    for (int x = 0; x < kIconSide; ++x) {
      std::uint8_t* p = &px[static_cast<std::size_t>((y * kIconSide + x) * 4)];
      // Makes a 2 by 2 block transparent at each corner. The 29 goes with a side of 32: columns 0,
      // 1, 30 and 31 qualify, so it must change along with kIconSide.
      const bool corner = (x < 2 || x > 29) && (y < 2 || y > 29);
      p[0] = 0x23, p[1] = 0x2b, p[2] = 0x3a, p[3] = corner ? 0 : 0xff;
      const bool sheet = x >= 4 && x < 28 && y >= 4 && y < 28;
      if (sheet) p[0] = 0x3b, p[1] = 0x47, p[2] = 0x5c;
      for (const Box& b : kPieces) {
        if (x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1) p[0] = b.r, p[1] = b.g, p[2] = b.b;
      }
    }
  }
  return px;
}

}  // namespace

AppContext build_app_context() {
  AppContext c;
  c.product_name = "Tessaran";
  c.package_name = "tessaran";
  c.version = "1.0.2";
  c.description = "Gang sheet nesting and imposition tool for DTF/DTG/UV printing";
  c.identifier = "app.tessaran.desktop";
  c.author = "Tessaran";
  c.window = WindowConfig{.label = "main", .url = "index.html", .title = c.product_name, .width = 1400, .height = 900};
  c.content_security_policy = std::string(content_security_policy());
  c.asset_scope = "$APPCACHE/thumbs/**";
  c.opener_schemes = {"http", "https", "mailto", "tel"};
  c.dialogs = {"message", "confirm", "open", "save"};
  c.icon_rgba = draw_icon();
  c.assets = &find_embedded_file;
  return c;
}

}  // namespace tq::app
