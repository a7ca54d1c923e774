// Transparent windows with and without a compositor. Without one the X
// server ignores alpha and the window's clear parts come out black, so the
// window is cut to what must stay visible: a border of the configured width,
// a rectangle with rounded corners, or (with neither configured) the whole
// window.
#include "platform/linux/gtk_window_system.h"

#include <algorithm>
#include <cmath>

namespace tavrin::platform {
namespace {

cairo_region_t* ring_region(int width, int height, int b) {
    cairo_rectangle_int_t outer{0, 0, width, height};
    cairo_region_t* ring = cairo_region_create_rectangle(&outer);
    if (width > 2 * b && height > 2 * b) {
        cairo_rectangle_int_t inner{b, b, width - 2 * b, height - 2 * b};
        cairo_region_subtract_rectangle(ring, &inner);
    }
    return ring;
}

// One row per pixel line: inside where the line's middle is inside the
// corner's circle.
cairo_region_t* rounded_region(int width, int height, int radius) {
    const int r = std::min({radius, width / 2, height / 2});
    cairo_region_t* region = cairo_region_create();
    for (int y = 0; y < height; ++y) {
        const double from_edge = std::min(y, height - 1 - y) + 0.5;
        int inset = 0;
        if (from_edge < r) {
            const double dy = r - from_edge;
            inset = static_cast<int>(std::lround(r - std::sqrt(static_cast<double>(r) * r - dy * dy)));
        }
        cairo_rectangle_int_t row{inset, y, width - 2 * inset, 1};
        if (row.width > 0) cairo_region_union_rectangle(region, &row);
    }
    return region;
}

void update_shape(GtkAppWindow& w) {
    GdkScreen* screen = gtk_widget_get_screen(w.window);
    if (gdk_screen_is_composited(screen) || (w.uncomposited_border <= 0 && w.uncomposited_radius <= 0)) {
        gtk_widget_shape_combine_region(w.window, nullptr);
        return;
    }
    GtkAllocation a;
    gtk_widget_get_allocation(w.window, &a);
    cairo_region_t* shape = w.uncomposited_border > 0 ? ring_region(a.width, a.height, w.uncomposited_border)
                                                      : rounded_region(a.width, a.height, w.uncomposited_radius);
    gtk_widget_shape_combine_region(w.window, shape);
    cairo_region_destroy(shape);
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
