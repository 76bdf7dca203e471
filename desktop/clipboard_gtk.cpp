#include "desktop/clipboard_gtk.h"

#include "desktop/run_loop.h"

#include <functional>
#include <future>
#include <gtk/gtk.h>
#include <set>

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

    std::optional<std::string> payload() override { return offered(std::string(PAYLOAD_TYPE)); }

    std::optional<std::string> text() override
    {
        auto const offered = targets();
        for (auto const* type : { "UTF8_STRING", "text/plain;charset=utf-8" })
            if (offered.contains(type))
                return contents(type);
        return std::nullopt;
    }

    // The PNG bytes as offered; they are never decoded here, so a huge image costs only its file.
    std::optional<std::string> png() override
    {
        auto const types = targets();
        if (types.contains("image/png"))
            return contents("image/png");
        if (!types.contains("image/tiff"))
            return std::nullopt;
        auto const tiff = contents("image/tiff");
        if (!tiff || tiff->size() > MAX_TIFF_BYTES)
            return std::nullopt;
        return tiff_to_png(*tiff);
    }

    // Decodes a TIFF image whose size fits and encodes it as PNG; the size is checked as soon as
    // the decoder knows it, before the pixels are allocated.
    static std::optional<std::string> tiff_to_png(std::string const& tiff)
    {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("tiff", nullptr);
        if (!loader)
            return std::nullopt;
        bool fits = false;
        g_signal_connect_data(loader, "size-prepared",
            G_CALLBACK(+[](GdkPixbufLoader* self, gint width, gint height, gpointer fits) {
                *static_cast<bool*>(fits) = image_fits(width, height);
                // A size of zero tells the decoder to stop before it allocates anything.
                if (!*static_cast<bool*>(fits))
                    gdk_pixbuf_loader_set_size(self, 0, 0);
            }),
            &fits, nullptr, GConnectFlags(0));
        bool const written
            = gdk_pixbuf_loader_write(loader, reinterpret_cast<guchar const*>(tiff.data()), tiff.size(), nullptr);
        bool const closed = gdk_pixbuf_loader_close(loader, nullptr);
        std::optional<std::string> png;
        GdkPixbuf* image = written && closed && fits ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
        gchar* buffer = nullptr;
        gsize size = 0;
        if (image && gdk_pixbuf_save_to_buffer(image, &buffer, &size, "png", nullptr, nullptr)) {
            png = std::string(buffer, size);
            g_free(buffer);
        }
        g_object_unref(loader);
        return png;
    }

private:
    static GtkClipboard* board() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

    // Only the targets the owner offers are asked for: an owner may leave a request for another
    // unanswered, and the read would wait on it.
    static std::optional<std::string> offered(std::string const& type)
    {
        if (!targets().contains(type))
            return std::nullopt;
        return contents(type);
    }

    static std::set<std::string> targets()
    {
        using Answer = std::promise<std::set<std::string>>;
        auto answer = std::make_shared<Answer>();
        auto future = answer->get_future();
        on_run_loop([answer] {
            gtk_clipboard_request_targets(
                board(),
                +[](GtkClipboard*, GdkAtom* atoms, gint count, gpointer pending) {
                    auto* answer = static_cast<std::shared_ptr<Answer>*>(pending);
                    std::set<std::string> names;
                    for (gint i = 0; atoms && i < count; ++i) {
                        gchar* name = gdk_atom_name(atoms[i]);
                        names.insert(name);
                        g_free(name);
                    }
                    (*answer)->set_value(std::move(names));
                    delete answer;
                },
                new std::shared_ptr<Answer>(answer));
        });
        return future.get();
    }

    // Asks the clipboard's owner for one target and waits for the answer on the caller's thread,
    // a worker: the run loop goes on meanwhile, without a nested loop inside a page's command.
    static std::optional<std::string> contents(std::string const& type)
    {
        using Answer = std::promise<std::optional<std::string>>;
        auto answer = std::make_shared<Answer>();
        auto future = answer->get_future();
        on_run_loop([type, answer] {
            gtk_clipboard_request_contents(
                board(), gdk_atom_intern(type.c_str(), FALSE),
                +[](GtkClipboard*, GtkSelectionData* data, gpointer pending) {
                    auto* answer = static_cast<std::shared_ptr<Answer>*>(pending);
                    std::optional<std::string> bytes;
                    gint const length = data ? gtk_selection_data_get_length(data) : -1;
                    if (length >= 0) {
                        auto const* start = reinterpret_cast<char const*>(gtk_selection_data_get_data(data));
                        bytes = std::string(start ? start : "", start ? static_cast<size_t>(length) : 0);
                    }
                    (*answer)->set_value(std::move(bytes));
                    delete answer;
                },
                new std::shared_ptr<Answer>(answer));
        });
        return future.get();
    }
};

}

std::unique_ptr<Board> gtk_board()
{
    return std::make_unique<GtkBoard>();
}

}
