#pragma once
// One copy of a big text for everyone who reads it.
//
// A text of many megabytes passes from the text page to the speech component
// and on to the engine. Each step used to copy it, which costs time on the GUI
// thread and memory for as long as it is read. A text made with ShareText is
// kept once, read-only, and each holder takes a reference; a holder that is
// only handed the bytes (the engine's TextData gets a pointer and a size) can
// ask FindSharedText for the text they belong to and keep a reference instead
// of a copy. Safe on any thread.

#include <cstddef>
#include <memory>
#include <string>

using SharedText = std::shared_ptr<const std::string>;

// Makes `text` a shared text (moved, not copied).
SharedText ShareText(std::string text);

// The shared text whose bytes are exactly [data, data + size), if it is still
// held by someone; null otherwise.
SharedText FindSharedText(const char* data, std::size_t size);
