// The receiving side: offers another device posts, the user's answer with
// a destination in the library for every item, and storing one upload.
//
// An upload is written to a hidden ".{name}.{random}.part" file of its own
// beside its destination (created exclusively), flushed, and moved into
// place without replacing anything: a file already standing there wins and
// the item counts as skipped. While an index is being stored it is marked
// in the offer, so a second upload of it at the same time is answered
// {"skipped": true}. Offers remember the address that posted them; state,
// upload and cancel requests from any other address find no offer.
//
// The `incoming` lock is taken alone and never while a body is read.
// Request handlers run on the share server's threads, respond() and
// list_incoming() on the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_server.h"
#include "share/records.h"
#include "shell/result.h"

namespace varnel::share {

struct Shared;

inline constexpr std::size_t kNameChars = 180;
// A cleaned name plus what the hidden upload name adds (".", ".{8 hex}.part")
// or a packed archive's "{index}-" stays within one 255-byte file name.
inline constexpr std::size_t kNameBytes = 255 - 15;
inline constexpr std::size_t kUploadBuffer = 262144;

// The text made safe as one file or folder name: control characters and
// "*/:<>?\| become "_", white space and dots are trimmed from both ends, and
// the rest is cut to 180 characters and to kNameBytes bytes at a character
// boundary, keeping a short extension. None when nothing is left.
std::optional<std::string> clean_name(std::string_view text);

// The first folder directly under one of `roots` (in order) whose name is
// UTF-8 and slugifies to `slug`.
std::optional<std::filesystem::path> find_series_dir(const std::vector<std::string>& roots, std::string_view slug);

// Where a received item lands: chapters where the series keeps them (the
// series folder, or its "chapters" shelf when it keeps chapter folders or
// is organized into volumes, so that the chapter hides neither), volumes in
// its organized volumes folder or "volumes {ext}"; a new series goes under
// the first root. `with_volumes`: the offer brings volumes of the series
// too, so a chapter never lands beside where they will read. None for a bad
// name, kind or extension, or without roots.
std::optional<std::filesystem::path> dest_for(const std::vector<std::string>& roots, const OfferItem& item,
                                              bool with_volumes = false);

// Pending offers kept at once, from one address and in all; a pending offer
// is dropped once it is a day old.
inline constexpr std::size_t kPendingPerAddress = 8;
inline constexpr std::size_t kPendingTotal = 64;
inline constexpr std::uint64_t kPendingLifetime = 24 * 60 * 60;

// The sum of the offer's item sizes; none when it does not fit 64 bits.
std::optional<std::uint64_t> offer_total(const std::vector<OfferItem>& items);

// Records a checked offer posted from `sender_ip` as "pending" and raises
// "share:offer"; returns its new id. Drops pending offers past their
// lifetime first; fails with kTooManyOffers past either pending cap.
inline constexpr std::string_view kTooManyOffers =
    "Too many offers are waiting here. Answer or cancel them on this device, then send again.";
Result<std::string> register_offer(Shared& shared, OfferBody offer, const std::optional<std::string>& sender_ip);

// Accepts (destinations, skips) or declines a pending offer and raises
// "share:incoming"; the failures are the user-facing sentences.
Result<Incoming> respond(Shared& shared, const std::string& id, bool accept);

// Every offer, newest first.
std::vector<Incoming> list_incoming(Shared& shared);

// Marks a pending or accepted offer "cancelled" and raises
// "share:incoming". With `sender`, only an offer posted from that address
// counts; false when no offer counts.
bool cancel_incoming(Shared& shared, const std::string& id, const std::optional<std::string>* sender = nullptr);

// The upload route after its path was parsed: checks, stores and answers.
void handle_upload(net::Request& req, Shared& shared, const std::string& id, std::uint64_t index,
                   const std::optional<std::string>& ip);

}  // namespace varnel::share
