/*
 * Builds the tray icon with its menu and turns GTK signals into the owner's two callbacks. The
 * signal handlers get the Impl as their data pointer; it sits behind a unique_ptr, so its address
 * holds until the destructor disconnects them. Press and release of the left button are both
 * consumed and the release alone calls back, while other buttons go on to GTK, which asks for the
 * menu through "popup-menu". make_default_icon stands apart and computes its picture pixel by
 * pixel.
 */
#include "shell/hosts/desktop/tray.h"

#include <gtk/gtk.h>

// GtkStatusIcon is the XEmbed tray of GTK 3; it is deprecated in favour of
// nothing that GTK 3 itself offers.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace varnel::desktop {

struct Tray::Impl {
  GtkStatusIcon* icon = nullptr;
  GtkWidget* menu = nullptr;
  MenuHandler on_menu;
  ClickHandler on_left_click;
};

namespace {

struct Item {
  const char* id;
  const char* label;
};
constexpr Item kItems[] = {{"tray_show", "Show Varnel"}, {"tray_quit", "Quit Varnel"}};

void on_item(GtkMenuItem* item, gpointer data) {
  auto* impl = static_cast<Tray::Impl*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tray-id"));
  if (id && impl->on_menu) impl->on_menu(id);
}

// The left button is handled on release; swallowing its press keeps GTK
// from reporting an activation on the press as well.
gboolean on_press(GtkStatusIcon*, GdkEventButton* ev, gpointer) { return ev->button == 1; }

gboolean on_release(GtkStatusIcon*, GdkEventButton* ev, gpointer data) {
  auto* impl = static_cast<Tray::Impl*>(data);
  if (ev->button == 1 && ev->type == GDK_BUTTON_RELEASE && impl->on_left_click) impl->on_left_click();
  return ev->button == 1;
}

void on_popup(GtkStatusIcon* icon, guint button, guint time, gpointer data) {
  auto* impl = static_cast<Tray::Impl*>(data);
  gtk_menu_popup(GTK_MENU(impl->menu), nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
}

}  // namespace

Tray::Tray(GdkPixbuf* icon, MenuHandler on_menu, ClickHandler on_left_click) : impl_(std::make_unique<Impl>()) {
  impl_->on_menu = std::move(on_menu);
  impl_->on_left_click = std::move(on_left_click);
  impl_->menu = gtk_menu_new();
  // Takes a reference of its own, so the pointer stays valid through gtk_widget_destroy until the
  // destructor's unref.
  g_object_ref_sink(impl_->menu);
  for (const auto& it : kItems) {
    GtkWidget* item = gtk_menu_item_new_with_label(it.label);
    // The id is a string literal, so the item can keep the bare pointer with nothing to free.
    g_object_set_data(G_OBJECT(item), "tray-id", const_cast<char*>(it.id));
    g_signal_connect(item, "activate", G_CALLBACK(on_item), impl_.get());
    gtk_menu_shell_append(GTK_MENU_SHELL(impl_->menu), item);
  }
  gtk_widget_show_all(impl_->menu);

  impl_->icon = icon ? gtk_status_icon_new_from_pixbuf(icon) : gtk_status_icon_new();
  gtk_status_icon_set_name(impl_->icon, "main-tray");
  gtk_status_icon_set_title(impl_->icon, "Varnel");
  gtk_status_icon_set_tooltip_text(impl_->icon, "Varnel");
  g_signal_connect(impl_->icon, "button-press-event", G_CALLBACK(on_press), impl_.get());
  g_signal_connect(impl_->icon, "button-release-event", G_CALLBACK(on_release), impl_.get());
  g_signal_connect(impl_->icon, "popup-menu", G_CALLBACK(on_popup), impl_.get());
  gtk_status_icon_set_visible(impl_->icon, TRUE);
}

Tray::~Tray() {
  // Handlers go first, so that no signal can reach an Impl about to be freed.
  g_signal_handlers_disconnect_by_data(impl_->icon, impl_.get());
  g_object_unref(impl_->icon);
  gtk_widget_destroy(impl_->menu);
  g_object_unref(impl_->menu);
}

bool Tray::hosted() const { return gtk_status_icon_is_embedded(impl_->icon); }

GdkPixbuf* make_default_icon() {
  // A rounded indigo tile with two white pages side by side.
  constexpr int kSize = 32;
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, kSize, kSize);
  int stride = gdk_pixbuf_get_rowstride(pb);
  guchar* px = gdk_pixbuf_get_pixels(pb);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      guchar* p = px + y * stride + x * 4;
      // dx and dy are the distances outside the square 4..27, which rounds the corners with radius
      // 4. Pixel (0, 0) gives 16 + 16 = 32, over 16, and is transparent; (0, 4) gives 16 + 0 and
      // is opaque.
      int dx = x < 4 ? 4 - x : x > 27 ? x - 27 : 0;
      int dy = y < 4 ? 4 - y : y > 27 ? y - 27 : 0;
      bool inside = dx * dx + dy * dy <= 16;
      // Two pages of eight columns each, 7..14 and 17..24, leave a two-column gap at 15 and 16.
      bool page = y >= 8 && y <= 24 && ((x >= 7 && x <= 14) || (x >= 17 && x <= 24));
      guchar r = page ? 250 : 79, g = page ? 250 : 70, b = page ? 255 : 229;
      p[0] = r;
      p[1] = g;
      p[2] = b;
      p[3] = inside ? 255 : 0;
    }
  }
  return pb;
}

}  // namespace varnel::desktop
