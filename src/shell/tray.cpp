#include "shell/tray.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <string>

#include "platform/status_notifier.hpp"
#include "shell/app_icon.hpp"
#include "shell/texts.hpp"
#include "util/log.hpp"

namespace qs {

namespace {

constexpr float kInk[3] = {31, 28, 25};

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// Distance from p to the segment from a to v.
float segment_distance(float px, float py, float ax, float ay, float vx, float vy) {
  const float dx = vx - ax, dy = vy - ay;
  const float t = clamp01(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy));
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

std::uint8_t to_channel(float v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f)); }

std::once_flag images_once;
std::atomic<const TrayImages*> images_slot{nullptr};  // set once, never freed

void post_to(Shell& shell, std::function<void(Shell&)> work) {
  Shell* sh = &shell;
  sh->post([sh, work = std::move(work)] { work(*sh); });
}

}  // namespace

void draw_new_mail_badge(RgbaImage& image) {
  const int w = image.width, h = image.height;
  if (w == 0 || h == 0) return;
  const float m = static_cast<float>(std::min(w, h));
  const float s = std::max(m / 15.0f, 1.2f);
  const float r = 1.2f * s;
  const float bw = 0.66f * m, bh = 0.72f * bw;
  const float cx = static_cast<float>(w) - bw / 2 - 0.5f, cy = static_cast<float>(h) - bh / 2 - 0.5f;
  const float ax = cx - bw / 2 + s, bx = cx + bw / 2 - s, top = cy - bh / 2 + s;
  const float vx = cx, vy = cy + 0.08f * bh;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
      const float qx = std::abs(px - cx) - (bw / 2 - r), qy = std::abs(py - cy) - (bh / 2 - r);
      const float d = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f) - r;
      const float a = clamp01(0.5f - d);
      if (a == 0.0f) continue;
      const float inner = clamp01(0.5f - (d + s));
      const float e = std::min(segment_distance(px, py, ax, top, vx, vy), segment_distance(px, py, bx, top, vx, vy));
      const float f = clamp01(0.45f * s - e + 0.5f);
      std::uint8_t* p = image.at(x, y);
      for (int c = 0; c < 3; ++c) {
        const float k = kInk[c];
        const float paper = 255.0f + f * (k - 255.0f);
        const float colour = k + inner * (paper - k);
        p[c] = to_channel(static_cast<float>(p[c]) + a * (colour - static_cast<float>(p[c])));
      }
      p[3] = std::max(p[3], to_channel(255.0f * a));
    }
  }
}

bool store_tray_icon_images(TrayImages images) {
  bool stored = false;
  std::call_once(images_once, [&] {
    images_slot.store(new TrayImages(std::move(images)), std::memory_order_release);
    stored = true;
  });
  return stored;
}

const TrayImages* tray_icon_images() { return images_slot.load(std::memory_order_acquire); }

void show_main_window(Shell& shell) {
  if (!shell.has_window("main")) return;
  for (WindowOp op : {WindowOp::Unminimize, WindowOp::Show, WindowOp::Focus}) {
    try {
      shell.window_op("main", op);
    } catch (const std::exception&) {
      // The next step may still work.
    }
  }
}

void handle_tray_icon_event(Shell& shell, const TrayIconEvent& event) {
  if (event.button == TrayIconEvent::Button::Left && event.released && !event.double_click) show_main_window(shell);
}

void handle_tray_menu_event(Shell& shell, std::string_view id) {
  if (id == shell_texts::kOpenId) {
    show_main_window(shell);
  } else if (id == shell_texts::kQuitId) {
    shell.exit(0);
  }
}

TrayIcon::TrayIcon(Shell& shell, std::function<void(bool present)> on_host) {
  RgbaImage icon = app_icon_image();
  RgbaImage badged = icon;
  draw_new_mail_badge(badged);
  store_tray_icon_images({std::move(icon), std::move(badged)});
  const TrayImages& images = *tray_icon_images();

  StatusNotifierSpec spec;
  spec.title = std::string(shell_texts::kTooltip);
  spec.icon = images.plain;
  spec.tooltip = std::string(shell_texts::kTooltip);
  spec.menu = {{std::string(shell_texts::kOpenId), std::string(shell_texts::kOpenText)},
               {std::string(shell_texts::kQuitId), std::string(shell_texts::kQuitText)}};
  // The tray host reports an activation once the left button is released.
  spec.on_activate = [&shell] { post_to(shell, [](Shell& sh) { handle_tray_icon_event(sh, TrayIconEvent{}); }); };
  spec.on_menu = [&shell](const std::string& id) {
    post_to(shell, [id](Shell& sh) { handle_tray_menu_event(sh, id); });
  };
  // The notifier's thread alone writes `told`; the line is said once, and only when the session
  // has no host at start.
  spec.on_host = [&shell, on_host = std::move(on_host), told = false](bool present) mutable {
    if (!told && !present) log_line(on_host ? shell_texts::kNoTrayHostFallback : shell_texts::kNoTrayHost);
    told = true;
    if (on_host) post_to(shell, [on_host, present](Shell&) { on_host(present); });
  };
  notifier_ = StatusNotifier::start(std::move(spec));
}

TrayIcon::~TrayIcon() = default;

void TrayIcon::set_new_mail_indicator(bool on) {
  const TrayImages* images = tray_icon_images();
  if (!notifier_ || !images) return;
  notifier_->set_icon(on ? images->badged : images->plain);
  notifier_->set_tooltip(std::string(on ? shell_texts::kTooltipNewMail : shell_texts::kTooltip));
}

}  // namespace qs
