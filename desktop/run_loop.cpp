/*
 * Hands work to the default main context as a one-shot idle source, so on_run_loop returns without
 * waiting for the work.
 */
#include "desktop/run_loop.h"

#include <glib.h>

namespace desktop {

bool on_run_loop_thread()
{
    return g_main_context_is_owner(g_main_context_default());
}

void on_run_loop(std::function<void()> work)
{
    // The source owns this copy and deletes it when it is destroyed, whether or not the work ran.
    auto* job = new std::function<void()>(std::move(work));
    GSource* source = g_idle_source_new();
    // Idle sources start at a lower priority, at which a busy loop could put the work off.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        +[](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        job, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

}
