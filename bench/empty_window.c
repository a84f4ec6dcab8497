/* The yardstick of bench/footprint: a bare WebKitGTK window of a given size
   showing an empty page, hidden (not destroyed) when asked to close. */
#include <gtk/gtk.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

static gboolean hide_on_delete(GtkWidget *window, GdkEvent *event, gpointer data) {
  (void)event;
  (void)data;
  gtk_widget_hide(window);
  return TRUE;
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  int width = argc > 1 ? atoi(argv[1]) : 420;
  int height = argc > 2 ? atoi(argv[2]) : 720;
  const char *title = argc > 3 ? argv[3] : "empty-webkit-window";
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  WebKitWebContext *context = webkit_web_context_new();
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, NULL));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "delete-event", G_CALLBACK(hide_on_delete), NULL);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><html><body></body></html>", NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
