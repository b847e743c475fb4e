// Which downloads start at once and which wait for the user, and the words of the waiting bar.
#include "desktop/portal/download_start.h"

#include <gtest/gtest.h>

namespace {

using desktop::portal::DownloadStart;

TEST(DecideDownloadStart, StartsOnlyAClickOnAPageOfThePortalsOwnSite) {
    const auto portal = desktop::portal::site_of("http://127.0.0.1:8080/");
    struct Case {
        const char* name;
        const char* referrer;
        bool clicked;
        DownloadStart start;
    };
    const Case cases[] = {
        {"click on a portal page", "http://127.0.0.1:8080/home", true, DownloadStart::Now},
        {"portal page's script by itself", "http://127.0.0.1:8080/home", false, DownloadStart::Wait},
        {"click in another host's frame", "http://127.0.0.2:8080/frame", true, DownloadStart::Wait},
        {"click in another port's frame", "http://127.0.0.1:9000/frame", true, DownloadStart::Wait},
        {"another site's script", "https://ads.example.com/", false, DownloadStart::Wait},
        {"click naming no page", "", true, DownloadStart::Wait},
        {"nothing known", "", false, DownloadStart::Wait},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(desktop::portal::decide_download_start(portal, {row.referrer, row.clicked}), row.start);
    }
    EXPECT_EQ(desktop::portal::decide_download_start(std::nullopt, {"http://127.0.0.1:8080/home", true}),
              DownloadStart::Wait);
}

TEST(WaitingDownloadWords, NameTheStartingHostAsTheUserKnowsIt) {
    struct Case {
        const char* referrer;
        const char* words;
    };
    const Case cases[] = {
        {"https://photos.example.org/album/3", "photos.example.org wants to save big.bin."},
        {"https://photos.example.org:443/", "photos.example.org wants to save big.bin."},
        {"http://127.0.0.2:8080/frame", "127.0.0.2:8080 wants to save big.bin."},
        {"https://B\u00fccher.example/", "xn--bcher-kva.example wants to save big.bin."},
        {"", "A page wants to save big.bin."},
        {"about:blank", "A page wants to save big.bin."},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.referrer);
        EXPECT_EQ(desktop::portal::waiting_download_words(row.referrer, "big.bin"), row.words);
    }
}

} // namespace
