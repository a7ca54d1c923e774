// Transparent windows with and without a compositor. Without one the X
// server ignores alpha and the window's clear parts come out black, so the
// window is cut to what must stay visible: a border of the configured width,
// or (with none configured) the whole window.
#include "platform/linux/gtk_window_system.h"

namespace tavrin::platform {
namespace {

void update_shape(GtkAppWindow& w) {
    GdkScreen* screen = gtk_widget_get_screen(w.window);
    if (gdk_screen_is_composited(screen) || w.uncomposited_border <= 0) {
        gtk_widget_shape_combine_region(w.window, nullptr);
        return;
    }
    GtkAllocation a;
    gtk_widget_get_allocation(w.window, &a);
    const int b = w.uncomposited_border;
    cairo_rectangle_int_t outer{0, 0, a.width, a.height};
    cairo_region_t* ring = cairo_region_create_rectangle(&outer);
    if (a.width > 2 * b && a.height > 2 * b) {
        cairo_rectangle_int_t inner{b, b, a.width - 2 * b, a.height - 2 * b};
        cairo_region_subtract_rectangle(ring, &inner);
    }
    gtk_widget_shape_combine_region(w.window, ring);
    cairo_region_destroy(ring);
}

gboolean draw_clear(GtkWidget*, cairo_t* cr, gpointer) {
    cairo_save(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
    return FALSE;  // the web view draws on top
}

void on_size_allocate(GtkWidget*, GdkRectangle*, gpointer data) { update_shape(*static_cast<GtkAppWindow*>(data)); }

void on_composited_changed(GdkScreen*, gpointer data) { update_shape(*static_cast<GtkAppWindow*>(data)); }

}  // namespace

void make_transparent(GtkAppWindow& w) {
    GdkScreen* screen = gtk_widget_get_screen(w.window);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(w.window, visual);
    gtk_widget_set_app_paintable(w.window, TRUE);
    g_signal_connect(w.window, "draw", G_CALLBACK(draw_clear), &w);
    g_signal_connect(w.window, "size-allocate", G_CALLBACK(on_size_allocate), &w);
    g_signal_connect(screen, "composited-changed", G_CALLBACK(on_composited_changed), &w);
    update_shape(w);
}

void forget_transparency(GtkAppWindow& w) {
    if (!w.transparent) return;
    g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(w.window), &w);
}

}  // namespace tavrin::platform
