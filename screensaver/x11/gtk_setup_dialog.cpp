// The GTK 3 view of the setup dialog.
#include "screensaver/x11/gtk_setup_dialog.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <map>

#include "base/utf.h"
#include "screensaver/setup_dialog.h"
#include "screensaver/x11/linux_dialog_host.h"
#include "screensaver/x11/x11_screen_saver.h"

namespace zorbinax {
namespace {

// Pixels per dialog unit: the units follow the font, and GTK's default font and widget
// padding need about two pixels each way.
constexpr int kPixelsPerUnit = 2;
constexpr int kMaxEditText = 511;

// The state shared by all signal handlers, passed to them as a raw pointer. It lives on
// RunGtkSetupDialog's stack and must stay there until gtk_main returns.
struct DialogView {
  SetupDialog* model = nullptr;
  GtkWidget* window = nullptr;
  std::map<GtkWidget*, int> ids;
};

// at() throws for an unknown widget, so a widget must be entered in ids before its signals are
// connected.
int IdOf(DialogView* view, GtkWidget* widget) {
  return view->ids.at(widget);
}

// A true result from the model means the dialog is finished. Destroying the window fires its
// "destroy" signal, which quits the GTK main loop.
void Notify(DialogView* view, int id) {
  if (view->model->Notify(id)) gtk_widget_destroy(view->window);
}

void OnEditChanged(GtkEditable* edit, gpointer data) {
  auto* view = static_cast<DialogView*>(data);
  // The model gets the new text before it is notified, so it handles the notification with what
  // the user now sees.
  view->model->CommandLineText() = FromUtf8(gtk_entry_get_text(GTK_ENTRY(edit)));
  Notify(view, IdOf(view, GTK_WIDGET(edit)));
}

void OnListChanged(GtkComboBox* combo, gpointer data) {
  auto* view = static_cast<DialogView*>(data);
  const int id = IdOf(view, GTK_WIDGET(combo));
  // GTK reports -1 when no row is active, and that value is passed on as it is.
  view->model->List(id).Select(gtk_combo_box_get_active(combo));
  Notify(view, id);
}

void OnButtonClicked(GtkButton* button, gpointer data) {
  auto* view = static_cast<DialogView*>(data);
  Notify(view, IdOf(view, GTK_WIDGET(button)));
}

gboolean OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
  auto* view = static_cast<DialogView*>(data);
  // The close command ends the dialog like OK.
  if (!view->model->Notify(kCloseCommand)) return TRUE;
  return FALSE;
}

GtkWidget* MakeList(const DialogList& list) {
  GtkWidget* combo = gtk_combo_box_text_new();
  // Rows are appended in the model's order, so a row's number in the widget is also its index in
  // the model's list.
  for (const std::u16string& item : list.Items()) {
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), ToUtf8(item).c_str());
  }
  gtk_combo_box_set_active(GTK_COMBO_BOX(combo), list.Selected());
  return combo;
}

GtkWidget* MakeControl(const SetupControl& control, DialogView* view) {
  switch (control.Kind) {
    case ControlKind::CentredText:
    case ControlKind::Text: {
      GtkWidget* label = gtk_label_new(control.Text);
      const bool centred = control.Kind == ControlKind::CentredText;
      gtk_label_set_xalign(GTK_LABEL(label), centred ? 0.5f : 0.0f);
      return label;
    }
    case ControlKind::Edit: {
      GtkWidget* edit = gtk_entry_new();
      // The limit is set before the text, so it applies to the model's initial text as well as to
      // typing.
      gtk_entry_set_max_length(GTK_ENTRY(edit), kMaxEditText);
      gtk_entry_set_text(GTK_ENTRY(edit), ToUtf8(view->model->CommandLineText()).c_str());
      return edit;
    }
    case ControlKind::DropDownList:
      return MakeList(view->model->List(control.Id));
    case ControlKind::Button:
      return gtk_button_new_with_label(control.Text);
  }
  return nullptr;
}

// Signals are connected after the widgets show the model, so filling them notifies nothing.
void Connect(GtkWidget* widget, ControlKind kind, DialogView* view) {
  if (kind == ControlKind::Edit) {
    g_signal_connect(widget, "changed", G_CALLBACK(OnEditChanged), view);
  } else if (kind == ControlKind::DropDownList) {
    g_signal_connect(widget, "changed", G_CALLBACK(OnListChanged), view);
  } else if (kind == ControlKind::Button) {
    g_signal_connect(widget, "clicked", G_CALLBACK(OnButtonClicked), view);
  }
}

// A font of about the size the dialog units were laid out for, so each text fits its control.
void UseDialogFont() {
  GtkCssProvider* provider = gtk_css_provider_new();
  // The length -1 means the style text ends at its null character.
  gtk_css_provider_load_from_data(provider, "* { font-size: 9pt; }", -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The screen keeps its own reference to the provider, so only the local one is dropped here.
  g_object_unref(provider);
}

void BuildWindow(DialogView* view) {
  UseDialogFont();
  view->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(view->window), kSetupDialogCaption);
  gtk_window_set_resizable(GTK_WINDOW(view->window), FALSE);
  GtkWidget* layout = gtk_fixed_new();
  gtk_widget_set_size_request(layout, kSetupDialogWidth * kPixelsPerUnit,
                              kSetupDialogHeight * kPixelsPerUnit);
  gtk_container_add(GTK_CONTAINER(view->window), layout);
  for (const SetupControl& control : kSetupDialogControls) {
    GtkWidget* widget = MakeControl(control, view);
    // A drop-down's height counts its open list; the closed control takes its natural height.
    const int height = control.Kind == ControlKind::DropDownList ? -1 : control.Height;
    // GTK reads -1 as "natural size". A 50 by 14 unit button becomes 100 by 28 pixels; a drop-down
    // 50 units wide becomes 100 pixels wide with height -1.
    gtk_widget_set_size_request(widget, control.Width * kPixelsPerUnit,
                                height < 0 ? -1 : height * kPixelsPerUnit);
    // The control's id also becomes the widget name, which style rules can select by.
    gtk_widget_set_name(widget, std::to_string(control.Id).c_str());
    gtk_fixed_put(GTK_FIXED(layout), widget, control.X * kPixelsPerUnit,
                  control.Y * kPixelsPerUnit);
    // Must come before Connect, since the handlers look the id up here.
    view->ids[widget] = control.Id;
    Connect(widget, control.Kind, view);
  }
  g_signal_connect(view->window, "delete-event", G_CALLBACK(OnDeleteEvent), view);
  g_signal_connect(view->window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
}

}  // namespace

int RunGtkSetupDialog(int argc, char** argv) {
  // Unlike gtk_init, this returns FALSE instead of ending the process when no display can be
  // opened, so the caller gets an exit code.
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "ZorbinaxScreenSaver: cannot open the display for the setup dialog\n");
    return kNoDisplayExitCode;
  }
  LinuxDialogHost host;
  SetupDialog model(host);
  // The model must be opened before BuildWindow, because the widgets copy its texts, lists and
  // selections as they are made.
  model.Open();
  DialogView view;
  view.model = &model;
  BuildWindow(&view);
  gtk_widget_show_all(view.window);
  // Blocks until the window is destroyed, which keeps host, model and view alive for as long as
  // handlers can run.
  gtk_main();
  return 0;
}

}  // namespace zorbinax
