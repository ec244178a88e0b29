// Test helper: plays the maker. It generates a maker key for the test process,
// writes the core's settings (the key trusted, and usable as reset signing
// key), seeds simulated keys with the maker's credentials and answers request
// codes with rescue codes. Built as its own shared library that exports only
// this class, so the core's internal copy here never meets the application's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#define TAVIX_TEST_MAKER_API __attribute__((visibility("default")))

// A product string of the maker's models (default settings).
inline constexpr const char* kTavixModel = "tavix.example Pelmo v1.2";

class TAVIX_TEST_MAKER_API TavixTestMaker {
public:
    TavixTestMaker();
    ~TavixTestMaker();
    TavixTestMaker(const TavixTestMaker&) = delete;
    TavixTestMaker& operator=(const TavixTestMaker&) = delete;

    // Writes the settings into dir and names them in TAVIX_CORE_SETTINGS. With
    // brand rules the maker key is trusted and is the reset signing key.
    void installSettings(const std::string& dir, bool brandRules = true);

    // Plugs in a simulated key of the maker's model.
    void addKey(const std::string& path, const std::string& product = kTavixModel, std::int16_t vendor = 0x1050,
                std::int16_t productId = 0x0407);
    // The factory credential alone (a key that lost its marker).
    void addFactoryCredential(const std::string& path);
    // The maker's marker over the key's newest factory credential.
    void addMarkerCredential(const std::string& path);
    // A marker signed by a key nobody trusts.
    void addForgedMarkerCredential(const std::string& path);
    // Key, factory credential and valid marker.
    void addMarkedKey(const std::string& path, const std::string& product = kTavixModel, std::int16_t vendor = 0x1050,
                      std::int16_t productId = 0x0407);

    // The maker's answer to a request code of the key at path.
    std::string rescueCodeFor(const std::string& path);
    // Whether the key's newest marker is the maker's signature over its newest
    // factory credential.
    bool hasValidMarker(const std::string& path);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
