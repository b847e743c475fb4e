// What the portal window remembers: zoom per site and trusted certificates, in the settings folder.
#include "desktop/portal/store.h"

#include "common/environment.h"
#include "common/scratch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Checks the zoom steps as plain arithmetic, then the two settings files by writing them through
// the store's functions and reading them back. Each file test works in its own scratch folder and
// passes the path in, so the user's settings are not touched. The two readers treat damage
// differently: unreadable zooms count as none remembered, while unreadable certificates are
// reported as an error.
TEST(Zoom, StepsThroughTheLevelsAndStopsAtEitherEnd) {
    EXPECT_DOUBLE_EQ(desktop::portal::zoom_in(1.0), 1.1);
    EXPECT_DOUBLE_EQ(desktop::portal::zoom_out(1.0), 0.9);
    // A zoom between two levels goes to the nearest level in the direction asked: from 1.05 up to
    // 1.1, or down to 1.0.
    EXPECT_DOUBLE_EQ(desktop::portal::zoom_in(1.05), 1.1);
    EXPECT_DOUBLE_EQ(desktop::portal::zoom_out(1.05), 1.0);
    EXPECT_DOUBLE_EQ(desktop::portal::zoom_in(3.0), 3.0);
    EXPECT_DOUBLE_EQ(desktop::portal::zoom_out(0.3), 0.3);
    double level = 1.0;
    // Twenty steps are more than the levels above 1.0, so the last calls run at the top and must
    // not pass it.
    for (int step = 0; step < 20; ++step)
        level = desktop::portal::zoom_in(level);
    EXPECT_DOUBLE_EQ(level, 3.0);
}

TEST(Zoom, IsRememberedPerSiteAndTheDefaultIsForgotten) {
    test::ScratchFolder scratch;
    // The hollowmere folder does not exist yet, so the first read must cope with that and the
    // first write must create it.
    auto file = scratch / "hollowmere" / "zoom.json";
    EXPECT_TRUE(desktop::portal::read_site_zooms(file).empty());
    ASSERT_TRUE(desktop::portal::remember_site_zoom(file, "example.org", 1.25));
    ASSERT_TRUE(desktop::portal::remember_site_zoom(file, "127.0.0.1:8080", 0.8));
    EXPECT_EQ(desktop::portal::read_site_zooms(file),
              (desktop::portal::SiteZooms{{"127.0.0.1:8080", 0.8}, {"example.org", 1.25}}));
    // The list of sites visited is readable by its owner only.
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    // The mask drops the file type bits that stat returns along with the permissions.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // Storing the default level removes the entry, so the file does not keep a site that needs no
    // setting.
    ASSERT_TRUE(desktop::portal::remember_site_zoom(file, "example.org", 1.0));
    EXPECT_EQ(desktop::portal::read_site_zooms(file), (desktop::portal::SiteZooms{{"127.0.0.1:8080", 0.8}}));
}

TEST(Zoom, ADamagedFileOrLevelReadsAsNothingRemembered) {
    test::ScratchFolder scratch;
    EXPECT_TRUE(desktop::portal::read_site_zooms(scratch.write("broken.json", "{not json")).empty());
    // Bad entries are dropped one by one: 50 is far above the top level of 3.0 and "2" is text,
    // yet c.org is kept.
    EXPECT_EQ(desktop::portal::read_site_zooms(
                  scratch.write("levels.json", R"({"a.org": 50, "b.org": "2", "c.org": 1.5})")),
              (desktop::portal::SiteZooms{{"c.org", 1.5}}));
}

TEST(TrustedCertificates, AreStoredOnePerHostInAnOwnerOnlyFile) {
    test::ScratchFolder scratch;
    auto file = scratch / "hollowmere" / "trusted-certificates.json";
    auto none = desktop::portal::read_trusted_certificates(file);
    // A file that does not exist is a success with an empty list, which keeps it distinct from a
    // damaged one.
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    ASSERT_TRUE(desktop::portal::trust_certificate(
        file, {"nas.example.org", "AA:BB", "-----BEGIN CERTIFICATE-----\nA\n"}));
    ASSERT_TRUE(desktop::portal::trust_certificate(file, {"127.0.0.1", "CC:DD", "pem two"}));
    // The same host again replaces its earlier entry, so three calls leave two certificates.
    ASSERT_TRUE(desktop::portal::trust_certificate(file, {"nas.example.org", "EE:FF", "pem three"}));
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    auto stored = desktop::portal::read_trusted_certificates(file);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 2u);
    auto nas = desktop::portal::trusted_certificate_for(*stored, "nas.example.org");
    ASSERT_TRUE(nas);
    EXPECT_EQ(nas->fingerprint, "EE:FF");
    EXPECT_EQ(nas->pem, "pem three");
    EXPECT_EQ(desktop::portal::trusted_certificate_for(*stored, "127.0.0.1")->fingerprint, "CC:DD");
    EXPECT_FALSE(desktop::portal::trusted_certificate_for(*stored, "other.example.org"));
}

TEST(TrustedCertificates, ADamagedFileIsAFailureAndTrustingReplacesIt) {
    test::ScratchFolder scratch;
    // This is valid JSON with an incomplete entry, while the lone brace further down does not
    // parse; each has its own message.
    auto file = scratch.write("trusted.json", R"([{"host": "a.org"}])");
    EXPECT_EQ(desktop::portal::read_trusted_certificates(file).error(),
              "an entry lacks its host, fingerprint or certificate.");
    scratch.write("trusted.json", "{");
    EXPECT_EQ(desktop::portal::read_trusted_certificates(file).error(),
              "the file is not a list of certificates.");
    // Trusting does not fail on the damaged file but starts from an empty list, which leaves just
    // the new entry.
    ASSERT_TRUE(desktop::portal::trust_certificate(file, {"a.org", "AA", "pem"}));
    EXPECT_EQ(desktop::portal::read_trusted_certificates(file)->size(), 1u);
}

TEST(TrustedCertificates, FingerprintsArePairsOfCapitalHexDigits) {
    EXPECT_EQ(desktop::portal::fingerprint_text("ab12f0"), "AB:12:F0");
    EXPECT_EQ(desktop::portal::fingerprint_text(""), "");
}

TEST(SettingsFile, LivesInTheFolderOfTheDesktopSettingsFile) {
    test::ScopedEnvironment environment(test::Environment{{"XDG_CONFIG_HOME", "/somewhere/config"}});
    EXPECT_EQ(desktop::portal::settings_file("zoom.json"),
              std::filesystem::path("/somewhere/config/hollowmere/zoom.json"));
}

} // namespace
