#include "desktop/instance.h"

#include <gio/gio.h>

namespace desktop {

namespace {

// Whether anyone owns the name on the bus; false when the bus cannot say.
bool has_owner(GDBusConnection* bus, std::string const& name)
{
    GError* error = nullptr;
    GVariant* answer = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!answer) {
        g_error_free(error);
        return false;
    }
    gboolean owned = FALSE;
    g_variant_get(answer, "(b)", &owned);
    g_variant_unref(answer);
    return owned;
}

// Sends the launch to the running instance that the registered, remote `application` stands for,
// and waits until the request has left.
void hand_over(GApplication* application, std::vector<std::string> const& files)
{
    if (files.empty()) {
        g_application_activate(application);
    } else {
        std::vector<GFile*> opened;
        for (auto const& file : files)
            opened.push_back(g_file_new_for_commandline_arg(file.c_str()));
        g_application_open(application, opened.data(), static_cast<gint>(opened.size()), "");
        for (auto* file : opened)
            g_object_unref(file);
    }
    if (GDBusConnection* bus = g_application_get_dbus_connection(application))
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

}

bool hand_to_running_instance(std::string const& identifier, std::vector<std::string> const& files)
{
    if (!g_application_id_is_valid(identifier.c_str()))
        return false;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_error_free(error);
        return false;
    }
    bool handed = false;
    // Asked first, so that a launch with nothing running never takes the name only to give it
    // back: the shell's own application takes it.
    if (has_owner(bus, identifier)) {
        GApplication* application = g_application_new(identifier.c_str(), G_APPLICATION_HANDLES_OPEN);
        if (g_application_register(application, nullptr, &error)) {
            if (g_application_get_is_remote(application)) {
                hand_over(application, files);
                handed = true;
            }
        } else {
            g_error_free(error);
        }
        g_object_unref(application);
    }
    g_object_unref(bus);
    return handed;
}

}
