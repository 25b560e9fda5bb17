#pragma once

#include <gtk/gtk.h>

#include "modules/app/privacy_overlay.hpp"

namespace desktop {

// The appearance the page's prefers-color-scheme follows: the dark variant asked for (the window theme the page
// sets, or the desktop's setting) or a dark theme.
[[nodiscard]] bool prefers_dark_appearance();

// The main window's content sits in a GtkOverlay; the cover is one opaque event box above it, made once and only
// shown and hidden, taking the pointer while shown. "Active" is GTK's is-active: the window with the keyboard
// focus; the application is active while any of its windows is.
class GtkPrivacyCover final : public privacy_overlay::CoverWindow {
public:
    // Puts the window's child into an overlay under the (hidden) cover.
    explicit GtkPrivacyCover(GtkWindow* main_window);
    ~GtkPrivacyCover() override;
    GtkPrivacyCover(const GtkPrivacyCover&) = delete;
    GtkPrivacyCover& operator=(const GtkPrivacyCover&) = delete;

    // Starts reporting focus changes of the application's windows to the cover's rules.
    void watch(GtkApplication* application);

    // Passes drags over the shown cover on to this drop site beneath it (the main window's web view), so that files
    // and text dropped on a covered window are taken as on an uncovered one. The cover stays up meanwhile: dragging
    // from another program means that program has the focus, and passing over the window reveals nothing.
    void forward_drops_to(GtkWidget* target);

    // Counts the main window as active while a drag started in this widget (the main window's web view) is under
    // way. GTK reports the window inactive during the web view's own drags, yet the user is still at work in it,
    // and a cover going up there would hide the notes and take the drop from the page.
    void follow_drags_from(GtkWidget* source);

    bool main_shown() override;
    bool main_is_active() override;
    bool application_is_active() override;
    bool dark() override;
    void show_cover(privacy_overlay::Colour colour) override;
    void hide_cover() override;
    void hide_main_window() override;

    [[nodiscard]] GtkWidget* cover_widget() const { return m_cover; }

private:
    static void on_focus_changed(GObject*, GParamSpec*, gpointer self);
    static void on_window_added(GtkApplication*, GtkWindow* window, gpointer self);
    static gboolean settle(gpointer self);
    static gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer self);
    static void on_drag_leave(GtkWidget*, GdkDragContext* context, guint time, gpointer self);
    static gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer self);
    gboolean forward_at(const char* signal, GdkDragContext* context, gint x, gint y, guint time);
    static void on_own_drag_begin(GtkWidget*, GdkDragContext*, gpointer self);
    static void on_own_drag_end(GtkWidget*, GdkDragContext*, gpointer self);

    GtkWindow* m_main; // null once destroyed
    GtkWidget* m_cover; // null once destroyed
    GtkCssProvider* m_style;
    GtkApplication* m_application = nullptr;
    GtkWidget* m_drop_target = nullptr; // null once destroyed
    bool m_main_active = false;
    bool m_application_active = false;
    guint m_settle_source = 0;
    GtkWidget* m_drag_source = nullptr; // null once destroyed
    bool m_own_drag = false;
};

} // namespace desktop
