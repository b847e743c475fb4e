// The portal window's cookie store, checked before the engine is given it. The engine keeps cookies in
// memory for the whole run when its store cannot be opened, and says so only on standard error: a store
// that is not a database, or one SQLite finds damaged, would sign the person out at every launch, forever.
// Such a store is moved aside under a dated name and a new one made; a store another program holds locked is
// left as it is, to be tried again later.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace desktop::portal {

// What the portal window says, once, after an unreadable store was replaced.
inline constexpr std::string_view unreadable_sign_in_notice =
    "Your saved sign-in could not be read, so you need to sign in again.";

enum class CookieStoreState {
    Ready,    // the engine may keep its cookies there
    Replaced, // it could not be read: moved aside, and an empty store is ready in its place
    Locked,   // another program holds it locked: the engine cannot use it now
};

struct CookieStoreCheck {
    CookieStoreState state = CookieStoreState::Ready;
    // For a developer on standard error: where an unreadable store went, or why one could not be prepared.
    std::string note;
};

// Prepares the store at `path` for the engine: created owner-only when missing (SQLite keeps an existing
// file's permissions and gives its journal the same), narrowed to its owner when not, then read through
// once. An unreadable one goes aside as "{name}.unreadable-{today}" ("-2", "-3", … when that name is
// taken), with its journal beside it so that it is never applied to the new store. `today` is YYYY-MM-DD.
// Blocks for as long as a quick check of the store takes: call it off the main loop.
CookieStoreCheck prepare_cookie_store(const std::filesystem::path& path, std::string_view today);

// The local date as YYYY-MM-DD.
std::string today_text();

} // namespace desktop::portal
