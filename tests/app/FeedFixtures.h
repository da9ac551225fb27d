#pragma once

#include <QByteArray>

// Feeds for the update tests; moc reads the test itself, and raw strings stay out of its way.
inline const QByteArray feed = R"({
  "releases": [
    { "version": "1.3.0", "notes": "Faster listings.", "page": "https://example.org/releases/1.3.0" },
    { "version": "1.4", "notes": "Workspaces.", "page": "https://example.org/releases/1.4.0" },
    { "version": "nightly", "notes": "Skipped." },
    { "version": "0.9.0", "notes": "Old news." }
  ]
})";

inline const QByteArray feedWithPages = R"json({"releases": [
            {"version": "2.0", "page": "http://example.org/2.0"},
            {"version": "2.1", "page": "javascript:alert(1)"},
            {"version": "2.2", "page": "https://example.org/2.2"}]})json";
