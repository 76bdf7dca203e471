#include "desktop/clipboard_gtk.h"

#include <gtk/gtk.h>

namespace desktop::clipboard {

namespace {

// What the clipboard offers while lumora owns it; freed when another owner takes over.
struct Offer {
    std::string payload;
    std::string text;
};

enum Target : guint { PayloadTarget, TextTarget };

class GtkBoard final : public Board {
public:
    bool put(std::string payload, std::string text) override
    {
        std::string const payload_type(PAYLOAD_TYPE);
        GtkTargetEntry entries[] = {
            { const_cast<gchar*>(payload_type.c_str()), 0, PayloadTarget },
        };
        GtkTargetList* list = gtk_target_list_new(entries, 1);
        gtk_target_list_add_text_targets(list, TextTarget);
        int count = 0;
        GtkTargetEntry* table = gtk_target_table_new_from_list(list, &count);
        gtk_target_list_unref(list);
        auto* offer = new Offer { std::move(payload), std::move(text) };
        gboolean const taken = gtk_clipboard_set_with_data(
            board(), table, static_cast<guint>(count),
            +[](GtkClipboard*, GtkSelectionData* data, guint info, gpointer owner) {
                auto const* offer = static_cast<Offer*>(owner);
                if (info == PayloadTarget)
                    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                        reinterpret_cast<guchar const*>(offer->payload.data()),
                        static_cast<gint>(offer->payload.size()));
                else
                    gtk_selection_data_set_text(data, offer->text.data(), static_cast<gint>(offer->text.size()));
            },
            +[](GtkClipboard*, gpointer owner) { delete static_cast<Offer*>(owner); }, offer);
        gtk_target_table_free(table, count);
        if (!taken) {
            delete offer;
            return false;
        }
        gtk_clipboard_set_can_store(board(), nullptr, 0);
        return true;
    }

    std::optional<std::string> payload() override { return contents(std::string(PAYLOAD_TYPE)); }

    std::optional<std::string> text() override
    {
        gchar* text = gtk_clipboard_wait_for_text(board());
        if (!text)
            return std::nullopt;
        std::string copy(text);
        g_free(text);
        return copy;
    }

    // The PNG bytes as offered; they are never decoded here, so a huge image costs only its file.
    std::optional<std::string> png() override { return contents("image/png"); }

private:
    static GtkClipboard* board() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

    static std::optional<std::string> contents(std::string const& type)
    {
        GtkSelectionData* data = gtk_clipboard_wait_for_contents(board(), gdk_atom_intern(type.c_str(), FALSE));
        if (!data)
            return std::nullopt;
        std::optional<std::string> bytes;
        gint const length = gtk_selection_data_get_length(data);
        if (length >= 0) {
            auto const* start = reinterpret_cast<char const*>(gtk_selection_data_get_data(data));
            bytes = std::string(start ? start : "", start ? static_cast<size_t>(length) : 0);
        }
        gtk_selection_data_free(data);
        return bytes;
    }
};

}

std::unique_ptr<Board> gtk_board()
{
    return std::make_unique<GtkBoard>();
}

}
