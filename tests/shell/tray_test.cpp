// The tray icon: the new-mail badge against small reference pictures, the handlers of its clicks
// and menu, and the real StatusNotifierItem on the test's session bus, read and driven by a tray
// host of the test's own, alone and inside the headless program.
// QS_UPDATE_TRAY_REFERENCES=1 writes the reference pictures again instead of comparing.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "commands/host_fixture.hpp"
#include "platform/status_notifier.hpp"
#include "shell/app_icon.hpp"
#include "shell/emitter.hpp"
#include "shell/texts.hpp"
#include "shell/tray.hpp"
#include "shell/window_events.hpp"
#include "shell/windows.hpp"
#include "support/headless_shell.hpp"
#include "support/tray_host.hpp"

namespace qs::test {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(QS_SOURCE_DIR) / "tests" / "shell" / "fixtures";
// The drawing is float arithmetic: another compiler may round a channel the other way.
constexpr int kTolerance = 1;

RgbaImage read_png(const fs::path& path) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
  if (!pixbuf) {
    ADD_FAILURE() << path << ": " << (error ? error->message : "unreadable");
    if (error) g_error_free(error);
    return {};
  }
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf)) << path;
  RgbaImage out(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf));
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  for (int y = 0; y < out.height; ++y) std::copy_n(pixels + y * stride, out.width * 4, out.at(0, y));
  g_object_unref(pixbuf);
  return out;
}

void write_png(const fs::path& path, RgbaImage image) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(image.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                               image.height, image.width * 4, nullptr, nullptr);
  ASSERT_TRUE(gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr)) << path;
  g_object_unref(pixbuf);
}

// Compares with the reference picture of that name (or writes it, when asked to).
void expect_reference(const RgbaImage& image, const std::string& name) {
  const fs::path path = kFixtures / name;
  if (std::getenv("QS_UPDATE_TRAY_REFERENCES")) return write_png(path, image);
  const RgbaImage want = read_png(path);
  ASSERT_EQ(image.width, want.width) << name;
  ASSERT_EQ(image.height, want.height) << name;
  int worst = 0;
  for (std::size_t i = 0; i < image.pixels.size(); ++i)
    worst = std::max(worst, std::abs(int(image.pixels[i]) - int(want.pixels[i])));
  EXPECT_LE(worst, kTolerance) << name;
}

RgbaImage badged(RgbaImage image) {
  draw_new_mail_badge(image);
  return image;
}

TEST(TrayBadge, MatchesTheReferencePictures) {
  expect_reference(badged(RgbaImage(16, 16)), "badge-16.png");
  expect_reference(badged(RgbaImage(32, 32)), "badge-32.png");
  expect_reference(app_icon_image(), "tray-plain.png");
  expect_reference(badged(app_icon_image()), "tray-badged.png");
}

TEST(TrayBadge, CoversOnlyTheLowerRightCornerAndMakesItOpaque) {
  // A 32 x 32 icon: badge 21.12 x 15.2064 whose right and bottom edges lie half a pixel inside.
  RgbaImage icon(32, 32);
  for (std::size_t i = 0; i < icon.pixels.size(); ++i) icon.pixels[i] = static_cast<std::uint8_t>(i * 7 % 251);
  for (int y = 0; y < 32; ++y) icon.at(31, y)[3] = 0;  // a transparent column under the badge's edge
  const RgbaImage before = icon;
  draw_new_mail_badge(icon);
  const float left = 32 - 21.12f - 0.5f, top = 32 - 15.2064f - 0.5f;
  int changed = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const bool outside = x + 1 <= left - 0.5f || y + 1 <= top - 0.5f;
      const bool same = std::equal(icon.at(x, y), icon.at(x, y) + 4, const_cast<RgbaImage&>(before).at(x, y));
      if (outside) {
        EXPECT_TRUE(same) << x << "," << y;
      }
      changed += same ? 0 : 1;
    }
  }
  EXPECT_GT(changed, 200);
  // Inside: opaque paper (white) in the middle, ink on the outline, the flap's point in ink.
  const std::uint8_t* paper = icon.at(31 - 4, 31 - 3);
  EXPECT_EQ(std::vector<int>(paper, paper + 4), (std::vector<int>{255, 255, 255, 255}));
  const std::uint8_t* outline = icon.at(31 - 1, 24);
  EXPECT_EQ(std::vector<int>(outline, outline + 4), (std::vector<int>{31, 28, 25, 255}));
  // The edge column, transparent before: partly covered now.
  EXPECT_GT(icon.at(31, 24)[3], 0);
  EXPECT_LT(icon.at(31, 24)[3], 255);

  RgbaImage empty;
  draw_new_mail_badge(empty);
  EXPECT_EQ(empty, RgbaImage());
}

TEST(TrayImagesSlot, TheFirstPairStays) {
  TrayImages first{app_icon_image(), badged(app_icon_image())};
  store_tray_icon_images(first);  // the tray may have stored the same pair already
  ASSERT_NE(tray_icon_images(), nullptr);
  EXPECT_FALSE(store_tray_icon_images({RgbaImage(2, 2), RgbaImage(2, 2)}));
  EXPECT_EQ(tray_icon_images()->plain, first.plain);
  EXPECT_EQ(tray_icon_images()->badged, first.badged);
}

TEST(TrayHandlers, ClicksAndMenuItems) {
  HeadlessShell shell;
  shell.run_on_loop([&] {
    shell.build_window(main_window_spec());
    shell.window_op("main", WindowOp::Minimize);
  });
  using B = TrayIconEvent::Button;
  struct Case {
    const char* name;
    std::function<void()> act;
    std::vector<std::string> ops;  // asked of the main window
  } cases[] = {
      {"left press",
       [&] {
         handle_tray_icon_event(shell, {B::Left, false, false});
       },
       {}},
      {"right click",
       [&] {
         handle_tray_icon_event(shell, {B::Right, true, false});
       },
       {}},
      {"middle click",
       [&] {
         handle_tray_icon_event(shell, {B::Middle, true, false});
       },
       {}},
      {"double click",
       [&] {
         handle_tray_icon_event(shell, {B::Left, true, true});
       },
       {}},
      {"left release",
       [&] {
         handle_tray_icon_event(shell, {B::Left, true, false});
       },
       {"unminimize", "show", "focus"}},
      {"open", [&] { handle_tray_menu_event(shell, "open"); }, {"unminimize", "show", "focus"}},
      {"other id", [&] { handle_tray_menu_event(shell, "settings"); }, {}},
  };
  for (const Case& c : cases) {
    const std::size_t seen = shell.window("main")->ops.size();
    shell.run_on_loop(c.act);
    const auto ops = shell.window("main")->ops;
    EXPECT_EQ(std::vector<std::string>(ops.begin() + static_cast<long>(seen), ops.end()), c.ops) << c.name;
  }
  EXPECT_FALSE(shell.exit_code());
  shell.run_on_loop([&] { handle_tray_menu_event(shell, "quit"); });
  EXPECT_EQ(shell.exit_code(), 0);
  // Without a main window, "open" does nothing.
  shell.run_on_loop([&] {
    shell.window_op("main", WindowOp::Destroy);
    handle_tray_menu_event(shell, "open");
  });
}

// Polls until `done` holds, for up to ten seconds.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

TEST(StatusNotifierItem, ShowsItsIconTooltipAndMenuAndReportsClicks) {
  TrayHost panel;
  std::mutex m;
  std::vector<std::string> heard;
  RgbaImage icon(4, 3);
  for (std::size_t i = 0; i < icon.pixels.size(); ++i) icon.pixels[i] = static_cast<std::uint8_t>(i * 13);
  StatusNotifierSpec spec;
  spec.title = "Quillstork";
  spec.icon = icon;
  spec.tooltip = "Quillstork";
  spec.menu = {{"open", "Open Quillstork"}, {"quit", "Quit Quillstork"}};
  spec.on_activate = [&] {
    std::lock_guard l(m);
    heard.push_back("activate");
  };
  spec.on_menu = [&](const std::string& id) {
    std::lock_guard l(m);
    heard.push_back(id);
  };
  spec.on_host = [&](bool present) {
    std::lock_guard l(m);
    heard.push_back(present ? "host" : "no host");
  };
  auto item = StatusNotifier::start(spec);
  auto name = panel.wait_item();
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, item->bus_name());

  EXPECT_EQ(panel.icon(*name), icon);
  EXPECT_EQ(panel.tooltip(*name), "Quillstork");
  EXPECT_EQ(panel.menu_labels(*name), (std::vector<std::string>{"Open Quillstork", "Quit Quillstork"}));
  GVariant* is_menu = panel.property(*name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ItemIsMenu");
  ASSERT_NE(is_menu, nullptr);
  EXPECT_FALSE(g_variant_get_boolean(is_menu));  // a left click is a click, not the menu
  g_variant_unref(is_menu);

  panel.click(*name);
  panel.choose_menu_item(*name, 2);
  panel.choose_menu_item(*name, 1);
  panel.choose_menu_item(*name, 7);  // no such item
  {
    std::lock_guard l(m);
    EXPECT_EQ(heard, (std::vector<std::string>{"host", "activate", "quit", "open"}));
  }

  RgbaImage other(2, 2);
  other.pixels.assign(16, 200);
  item->set_icon(other);
  item->set_tooltip("Quillstork: new mail");
  EXPECT_EQ(panel.icon(*name), other);
  EXPECT_EQ(panel.tooltip(*name), "Quillstork: new mail");
}

TEST(StatusNotifierItem, WithoutATrayHostItSaysSoJoinsOneThatComesLaterAndReportsItGoing) {
  std::mutex m;
  std::vector<bool> heard;
  auto heard_is = [&](std::vector<bool> want) {
    std::lock_guard l(m);
    return heard == want;
  };
  StatusNotifierSpec spec;
  spec.icon = RgbaImage(1, 1);
  spec.on_host = [&](bool present) {
    std::lock_guard l(m);
    heard.push_back(present);
  };
  auto item = StatusNotifier::start(spec);
  ASSERT_TRUE(eventually([&] { return heard_is({false}); }));
  {
    TrayHost panel;
    auto name = panel.wait_item();
    ASSERT_TRUE(name);
    EXPECT_EQ(*name, item->bus_name());
    EXPECT_TRUE(eventually([&] { return heard_is({false, true}); }));
  }
  EXPECT_TRUE(eventually([&] { return heard_is({false, true, false}); }));
}

// The program's tray inside the headless host: the start routine builds it, a panel drives it.
class TrayInProgram : public HostTest {};

TEST_F(TrayInProgram, NewMailWhileAwayBadgesTheIconAndTheMenuWorks) {
  TrayHost panel;
  HeadlessHost& h = start();
  auto name = panel.wait_item();
  ASSERT_TRUE(name);
  EXPECT_EQ(panel.menu_labels(*name), (std::vector<std::string>{"Open Quillstork", "Quit Quillstork"}));
  EXPECT_EQ(panel.tooltip(*name), shell_texts::kTooltip);
  expect_reference(panel.icon(*name), "tray-plain.png");

  // 0, 1, 9 and 12 new messages while the main window is minimised: the badge carries no count,
  // so any number above 0 shows the same badged icon.
  const auto emitter = h.shell().app_state()->sync_context->events;
  h.shell().run_on_loop([&] { h.shell().window_op("main", WindowOp::Minimize); });
  away_since = 1000;  // the minimise as the window's events would have noted it
  new_mail_indicator_on = false;
  for (int count : {0, 1, 9, 12}) {
    for (int i = 0; i < count; ++i) emitter->emit("new-mail", {{"account_id", 1}, {"newest", 2000 + i}});
    const bool on = count > 0;
    ASSERT_TRUE(eventually([&] {
      return panel.tooltip(*name) == (on ? shell_texts::kTooltipNewMail : shell_texts::kTooltip);
    })) << count;
    expect_reference(panel.icon(*name), on ? "tray-badged.png" : "tray-plain.png");
  }
  EXPECT_EQ(h.shell().indicator_changes(), std::vector<bool>{true});

  // A left click brings the window back; coming back takes the badge off.
  panel.click(*name);
  ASSERT_TRUE(eventually([&] { return !h.shell().window("main")->minimized; }));
  h.shell().run_on_loop([&] { handle_window_event(h.shell(), {WindowEvent::Kind::Focused, "main", 0, true, {}}); });
  ASSERT_TRUE(eventually([&] { return panel.tooltip(*name) == shell_texts::kTooltip; }));
  expect_reference(panel.icon(*name), "tray-plain.png");

  panel.choose_menu_item(*name, 2);  // "Quit Quillstork"
  ASSERT_TRUE(eventually([&] { return h.shell().exit_code().has_value(); }));
  EXPECT_EQ(h.shell().exit_code(), 0);
}

}  // namespace
}  // namespace qs::test
