// A record of ours attached to a GObject under a key: it lives exactly as long as the object, so a callback
// that finds it never sees one that outlived its object, and nothing has to free it by hand.
#pragma once

#include <glib-object.h>

namespace gtk {

// Makes a fresh `Record` and attaches it to `object`, replacing (and freeing) any record under `key`.
template <typename Record> Record& attach_record(gpointer object, const char* key) {
    auto* record = new Record();
    g_object_set_data_full(G_OBJECT(object), key, record,
                           [](gpointer data) { delete static_cast<Record*>(data); });
    return *record;
}

// The record attached under `key`, else NULL.
template <typename Record> Record* record_of(gpointer object, const char* key) {
    return static_cast<Record*>(g_object_get_data(G_OBJECT(object), key));
}

} // namespace gtk
