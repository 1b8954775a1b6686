/*
 * Decodes the rendezvous service's JSON replies into Registered, Polled and Message with the
 * strict reader from core/json_record. Each record is described by a RecordShape that holds its
 * names for error text and its field names in order. read_record drives the reading and calls back
 * with an index into that name list, and the callback decodes the member into the matching struct
 * field through store. Polled nests a sequence of Message records, and every failure is passed
 * upward unchanged, so the caller sees the reader's own error.
 */
#include "signal/records.h"

#include <array>

#include "core/json_record.h"

namespace qa {
namespace {

using json::DecodeResult;
using json::Reader;

// This order is the index read_record hands the callback, and it must match the targets array in
// read_registered.
constexpr std::array<std::string_view, 4> kRegisteredFields = {"session", "code", "token",
                                                               "machine_token"};
constexpr json::RecordShape kRegistered = {"struct Registered", "struct Registered with 4 elements",
                                           kRegisteredFields};

constexpr std::array<std::string_view, 1> kPolledFields = {"messages"};
constexpr json::RecordShape kPolled = {"struct Polled", "struct Polled with 1 element",
                                       kPolledFields};

// Index 0 is id and index 1 is body, and read_message relies on exactly this order.
constexpr std::array<std::string_view, 2> kMessageFields = {"id", "body"};
constexpr json::RecordShape kMessage = {"struct Message", "struct Message with 2 elements",
                                        kMessageFields};

// Stores a decoded member into its field, or passes the failure on.
template <class T>
DecodeResult<void> store(DecodeResult<T>&& value, T& field) {
  // On failure the field is left untouched and the error is moved out rather than copied.
  if (!value) return json::fail(std::move(value).error());
  field = std::move(*value);
  return {};
}

DecodeResult<Registered> read_registered(Reader& reader) {
  Registered out;
  auto read = json::read_record(reader, kRegistered, [&](Reader& r, size_t field) {
    // Indexed by the field number, so field 2 ("token") writes out.token; all four members are
    // strings.
    std::string* targets[] = {&out.session, &out.code, &out.token, &out.machine_token};
    return store(json::read_string(r), *targets[field]);
  });
  if (!read) return json::fail(std::move(read).error());
  return out;
}

DecodeResult<Message> read_message(Reader& reader) {
  Message out;
  auto read = json::read_record(reader, kMessage, [&](Reader& r, size_t field) {
    // Any index other than 0 is taken as body, which holds because the shape lists only two
    // fields.
    return field == 0 ? store(json::read_i64(r), out.id) : store(json::read_string(r), out.body);
  });
  if (!read) return json::fail(std::move(read).error());
  return out;
}

// The elements of "messages" in order; the first one that fails fails the list.
DecodeResult<std::vector<Message>> decode_message_list(Reader& reader) {
  return reader.read_seq("a sequence",
                         [&](json::SeqAccess& seq) -> DecodeResult<std::vector<Message>> {
                           std::vector<Message> messages;
                           for (;;) {
                             // has_next can fail on malformed input between elements, and that
                             // error wins over the messages already read.
                             auto more = seq.has_next();
                             if (!more) return json::fail(std::move(more).error());
                             // An empty array yields an empty vector, not an error.
                             if (!*more) return messages;
                             auto message = read_message(reader);
                             if (!message) return json::fail(std::move(message).error());
                             messages.push_back(std::move(*message));
                           }
                         });
}

DecodeResult<Polled> read_polled(Reader& reader) {
  Polled out;
  // The index is ignored because the shape has the single field messages.
  auto read = json::read_record(reader, kPolled, [&](Reader& r, size_t) {
    return store(decode_message_list(r), out.messages);
  });
  if (!read) return json::fail(std::move(read).error());
  return out;
}

}  // namespace

// Each public decoder hands the text and its record reader to decode_document and returns its
// Result as is.
Result<Registered> Registered::from_json(std::string_view text) {
  return json::decode_document(text, read_registered);
}

Result<Message> Message::from_json(std::string_view text) {
  return json::decode_document(text, read_message);
}

Result<Polled> Polled::from_json(std::string_view text) {
  return json::decode_document(text, read_polled);
}

Status validate_json_value(std::string_view text) {
  // The decoded value is thrown away; only success or the reader's error matters.
  auto value = json::decode_document(text, [](Reader& r) { return r.read_value(); });
  if (!value) return std::unexpected(std::move(value).error());
  return {};
}

Error invalid_response(const Error& decoding_error) {
  return Error("réponse invalide: " + decoding_error.message());
}

}  // namespace qa
