// SysInfo and SysInfoExtended parsing.
#include "core/device/sysinfo.hpp"

#include <vector>

#include "core/text/text.hpp"

namespace lumenor {
namespace {

// XML's five named entities and numeric character references; anything else stays as written.
std::string unescapeXML(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto amp = text.find('&');
        // When no ampersand is left, amp is npos and substr takes the whole remainder, so the tail
        // is copied before the loop ends.
        out.append(text.substr(0, amp));
        if (amp == std::string_view::npos) break;
        text.remove_prefix(amp);
        const auto semicolon = text.find(';');
        // The text now starts at the ampersand, so this index bounds the reference's length. The
        // longest plain form, "&#x10FFFF;", has its semicolon at 9. Without a near enough
        // semicolon only the ampersand is copied, and scanning resumes right after it.
        if (semicolon == std::string_view::npos || semicolon > 10) {
            out += '&';
            text.remove_prefix(1);
            continue;
        }
        const auto name = text.substr(1, semicolon - 1);
        if (name == "amp")
            out += '&';
        else if (name == "lt")
            out += '<';
        else if (name == "gt")
            out += '>';
        else if (name == "quot")
            out += '"';
        else if (name == "apos")
            out += '\'';
        else if (name.size() > 1 && name[0] == '#') {
            char32_t code = 0;
            bool valid = true;
            const bool hex = name[1] == 'x' || name[1] == 'X';
            for (const char c : name.substr(hex ? 2 : 1)) {
                int digit = -1;
                if (c >= '0' && c <= '9')
                    digit = c - '0';
                else if (hex && c >= 'a' && c <= 'f')
                    digit = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F')
                    digit = c - 'A' + 10;
                // The range is checked before multiplying, so code is at most 0x10FFFF here and
                // times 16 still fits in 32 bits, however many digits follow.
                if (digit < 0 || code > 0x10FFFF) valid = false;
                if (!valid) break;
                code = code * (hex ? 16U : 10U) + static_cast<char32_t>(digit);
            }
            // The last digit can still push code past the limit, hence the second check. Zero is
            // refused too, which also covers a reference with no digits, such as "&#x;".
            if (valid && code > 0 && code <= 0x10FFFF) {
                text::appendCodePoint(out, code);
            } else {
                out.append(text.substr(0, semicolon + 1));
            }
        } else {
            out.append(text.substr(0, semicolon + 1));
        }
        // What was decoded is never scanned again: "&amp;lt;" becomes "&lt;", not "<".
        text.remove_prefix(semicolon + 1);
    }
    return out;
}

// A tag or a run of text between tags.
struct Token {
    bool isTag = false;
    std::string_view name;  // for tags: the name, "/name" for an end tag
    bool selfClosing = false;
    std::string_view text;  // for text
};

// The tags and texts of an XML document; declarations, comments and doctypes are left out.
// Fails when a tag is never closed.
bool tokenize(std::string_view xml, std::vector<Token>& tokens) {
    while (!xml.empty()) {
        const auto open = xml.find('<');
        if (open != 0) {
            // The tokens are views into xml, so the caller's text must outlive them.
            tokens.push_back({false, {}, false, xml.substr(0, open)});
            if (open == std::string_view::npos) break;
            xml.remove_prefix(open);
        }
        // Comments are matched before the search for '>' because a comment may itself contain that
        // character.
        if (xml.starts_with("<!--")) {
            const auto end = xml.find("-->");
            if (end == std::string_view::npos) return false;
            xml.remove_prefix(end + 3);
            continue;
        }
        const auto close = xml.find('>');
        if (close == std::string_view::npos) return false;
        auto inside = xml.substr(1, close - 1);
        xml.remove_prefix(close + 1);
        if (inside.starts_with('?') || inside.starts_with('!')) continue;
        Token token{true, {}, false, {}};
        if (inside.ends_with('/')) {
            token.selfClosing = true;
            inside.remove_suffix(1);
        }
        // Attributes are dropped: "plist version=..." gives the name "plist".
        const auto space = inside.find_first_of(" \t\r\n");
        token.name = inside.substr(0, space);
        tokens.push_back(token);
    }
    return true;
}

}  // namespace

tl::expected<std::map<std::string, std::string>, std::string> parseSysInfo(std::string_view text) {
    if (text.size() > kSysInfoReadCap) text = text.substr(0, kSysInfoReadCap);
    if (text::trimWhitespaceAndNewlines(text).empty())
        return tl::unexpected(std::string("SysInfo is empty"));
    // NUL is valid UTF-8, so the encoding check below would let it through.
    if (text.find('\0') != std::string_view::npos) {
        return tl::unexpected(std::string("SysInfo is not text"));
    }
    if (!text::isValidUTF8(text)) return tl::unexpected(std::string("SysInfo is not UTF-8 text"));
    std::map<std::string, std::string> values;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto line = text.substr(0, end);
        // The last line needs its own case: npos + 1 wraps to 0, which would give back the same
        // text and loop forever.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        auto key = text::trimWhitespaceAndNewlines(line.substr(0, colon));
        if (key.empty()) continue;
        // The first of duplicate keys wins, and only the first colon splits: "A: 1:2" gives "A"
        // and "1:2". An empty value is kept.
        values.try_emplace(std::move(key), text::trimWhitespaceAndNewlines(line.substr(colon + 1)));
    }
    if (values.empty()) return tl::unexpected(std::string("SysInfo holds no \"Key: value\" line"));
    return values;
}

tl::expected<std::map<std::string, std::string>, std::string> parseSysInfoExtended(
    std::string_view text) {
    // Here an oversized text is refused, whereas parseSysInfo cuts it at the cap and parses the
    // start.
    if (text.size() > kSysInfoReadCap) {
        return tl::unexpected(std::string("SysInfoExtended is larger than any real one"));
    }
    if (text.find('\0') != std::string_view::npos || !text::isValidUTF8(text)) {
        return tl::unexpected(std::string("SysInfoExtended is not text"));
    }
    std::vector<Token> tokens;
    if (!tokenize(text, tokens)) return tl::unexpected(std::string("SysInfoExtended is not XML"));
    // Find <plist> then its first <dict>: the top-level dictionary.
    std::size_t i = 0;
    while (i < tokens.size() && !(tokens[i].isTag && tokens[i].name == "plist")) ++i;
    while (i < tokens.size() && !(tokens[i].isTag && tokens[i].name == "dict")) ++i;
    // Both searches share i, so only a dictionary after the plist tag counts, and i reaches the
    // end if either is missing. A self-closing dictionary has no contents to walk and is refused
    // as well.
    if (i == tokens.size() || tokens[i].selfClosing) {
        return tl::unexpected(std::string("SysInfoExtended has no property list dictionary"));
    }
    // Stepping past the opening tag keeps the loop below from counting it as nesting.
    ++i;
    std::map<std::string, std::string> values;
    // The key waiting for its value; empty when none is pending.
    std::optional<std::string> key;
    int depth = 0;  // nesting below the top-level dictionary
    // Called with k at an opening tag, it joins the text up to the next tag and leaves k there, so
    // the caller's ++i moves past the end tag. A comment can split the text into several tokens,
    // which is why they are joined before entities are decoded. Any tag other than endTag, or the
    // end of the tokens, gives nullopt.
    auto textUntil = [&](std::size_t& k, std::string_view endTag) -> std::optional<std::string> {
        std::string content;
        for (++k; k < tokens.size(); ++k) {
            if (tokens[k].isTag)
                return tokens[k].name == endTag ? std::optional(unescapeXML(content))
                                                : std::nullopt;
            content.append(tokens[k].text);
        }
        return std::nullopt;
    };
    for (; i < tokens.size(); ++i) {
        const auto& token = tokens[i];
        if (!token.isTag) continue;
        const auto name = token.name;
        if (name == "/dict" || name == "/array") {
            if (depth == 0) break;  // the end of the top-level dictionary
            --depth;
            continue;
        }
        // The pending key belongs to this container, so it is dropped, or the next plain value
        // after the container would take it. A self-closing container has no end tag and must not
        // raise depth.
        if ((name == "dict" || name == "array") && !token.selfClosing) {
            ++depth;
            key.reset();
            continue;
        }
        if (depth > 0) continue;
        if (name == "key") {
            key = textUntil(i, "/key");
            if (!key) return tl::unexpected(std::string("SysInfoExtended has a malformed key"));
            *key = text::trimWhitespaceAndNewlines(*key);
            continue;
        }
        if (!key) continue;
        if (name == "string" || name == "integer" || name == "real" || name == "date") {
            // With no end tag to find, textUntil would fail here, so the value is stored as empty.
            if (token.selfClosing) {
                values.try_emplace(*key, "");
            } else if (auto value = textUntil(i, "/" + std::string(name))) {
                values.try_emplace(*key, text::trimWhitespaceAndNewlines(*value));
            } else {
                return tl::unexpected(std::string("SysInfoExtended has a malformed value"));
            }
        } else if (name == "true" || name == "false") {
            // The tag's name is itself the value.
            values.try_emplace(*key, std::string(name));
        }
        // A key serves one value only. For a type not handled above the key is dropped as well,
        // and with none pending its text and end tag are passed over.
        key.reset();
    }
    // Unlike in parseSysInfo, an empty map is a success here.
    return values;
}

}  // namespace lumenor
