// The radio environment from a TOML file. Every multiplex is an entry of
// the array of tables `multiplex`; README.md gives the keys. A mistake is
// reported with the file and the line of the entry or key at fault.
#include <board/radio.h>

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include <toml++/toml.h>

#include <board/ts_source.h>

namespace vqx {

namespace {

// Turns a parsed TOML table into multiplexes. The value readers (integer, number, text, time)
// check type and range in one place, and every mistake ends in fail(), which throws, so a
// half-read environment never reaches the caller. origin_ serves only the messages; directory_ is
// the base for relative ts_file paths.
class Reader {
public:
    Reader(std::string origin, std::string directory)
        : origin_(std::move(origin)), directory_(std::move(directory)) {}

    // Because this never returns, callers use a pointer or optional right after their check
    // without an else branch.
    [[noreturn]] void fail(const toml::source_region& where, const std::string& what) const {
        std::ostringstream s;
        s << origin_ << ":" << where.begin.line << ": " << what;
        throw std::runtime_error(s.str());
    }

    RadioEnvironment read(const toml::table& root) const {
        // Entries keep their order in the file, which fixes the index each multiplex gets. A file
        // without entries gives an empty environment.
        std::vector<Multiplex> all;
        for (const auto& [key, node] : root) {
            if (key.str() != "multiplex")
                fail(node.source(),
                     "unknown key '" + std::string(key.str()) + "' (only [[multiplex]] entries)");
            const toml::array* entries = node.as_array();
            if (!entries || !entries->is_array_of_tables())
                fail(node.source(), "'multiplex' is an array of tables: write [[multiplex]]");
            // as_table() cannot be null here, since is_array_of_tables() was checked above.
            for (const toml::node& entry : *entries) all.push_back(multiplex(*entry.as_table()));
        }
        return RadioEnvironment(std::move(all));
    }

private:
    template <class T>
    T integer(const toml::node& n, const std::string& key, int64_t low, int64_t high) const {
        // value_exact refuses conversions, so 8.0 or "8" is an error rather than a silent 8.
        const auto v = n.value_exact<int64_t>();
        if (!v) fail(n.source(), "'" + key + "' must be an integer");
        if (*v < low || *v > high)
            fail(n.source(), "'" + key + "' = " + std::to_string(*v) + " is out of range (" +
                                 std::to_string(low) + " to " + std::to_string(high) + ")");
        // The cast does not check anything itself: low and high must fit T. The frequency limit of
        // 3000000000, for instance, fits uint32_t but would not fit a signed 32-bit type.
        return T(*v);
    }
    double number(const toml::node& n, const std::string& key, double low, double high) const {
        const auto v = n.value<double>();  // an integer is a number too
        if (!v || !n.is_number()) fail(n.source(), "'" + key + "' must be a number");
        // TOML allows nan and inf as floats. NaN would pass both range comparisons, as each is
        // false for it, so isfinite() has to catch it.
        if (!std::isfinite(*v) || *v < low || *v > high) {
            std::ostringstream s;
            s << "'" << key << "' = " << *v << " is out of range (" << low << " to " << high << ")";
            fail(n.source(), s.str());
        }
        return *v;
    }
    std::string text(const toml::node& n, const std::string& key) const {
        const auto v = n.value_exact<std::string>();
        if (!v) fail(n.source(), "'" + key + "' must be a string");
        return *v;
    }
    // Milliseconds, or "never".
    kstub::Ticks time(const toml::node& n, const std::string& key) const {
        // A string is tried first; any string but "never" is an error, and everything else must be
        // an integer of at most 3600000 ms, one hour. So 300 becomes 300 * kTicksPerMs ticks.
        if (const auto s = n.value_exact<std::string>()) {
            if (*s == "never") return Multiplex::kNever;
            fail(n.source(), "'" + key + "' must be milliseconds or \"never\"");
        }
        return kstub::Ticks(integer<int64_t>(n, key, 0, 3600000)) * kstub::kTicksPerMs;
    }

    Multiplex multiplex(const toml::table& t) const {
        Multiplex m;
        const toml::source_region& at = t.source();
        // The standard is read before the other keys because it decides which of them are allowed
        // and what the defaults are. The table is walked in key order, not file order, so
        // "bandwidth" would come before "standard" in the loop.
        const toml::node* standard = t.get("standard");
        if (!standard) fail(at, "multiplex without 'standard'");
        const std::string name = text(*standard, "standard");
        const std::optional<Standard> s = standardNamed(name);
        if (!s)
            fail(standard->source(),
                 "unknown standard '" + name + "' (dvb-t, dvb-t2, dvb-c, dvb-c2, isdb-t, mcns)");
        m.standard = *s;
        if (!t.get("frequency")) fail(at, "multiplex without 'frequency'");
        const bool cable = m.standard == Standard::DvbC || m.standard == Standard::Mcns;
        // Required keys are checked here, since the loop below sees only keys that are present.
        // The error points to the entry, as there is no key to point to.
        if (cable && !t.get("symbol_rate")) fail(at, "a cable multiplex needs 'symbol_rate'");
        if (cable && !t.get("constellation")) fail(at, "a cable multiplex needs 'constellation'");
        // Defaults must be set before the loop, which overwrites them where the file has a key.
        m.bandwidth =
            m.standard == Standard::Mcns || m.standard == Standard::IsdbT ? 6000000 : 8000000;
        m.name = std::string(standardName(m.standard));

        for (const auto& [k, n] : t) {
            const std::string key(k.str());
            // A named reference: a lambda may not capture a structured binding (clang).
            const auto& node = n;
            // Rejects a key that does not apply to this standard, at the line of the key. Each
            // branch calls it before reading the value, so a misplaced key is reported as such
            // even if its value is also wrong.
            auto only = [&](bool allowed, const char* which) {
                if (!allowed) fail(node.source(), "'" + key + "' is for " + which + " multiplexes");
            };
            if (key == "standard") {
                // Already read above; without this branch it would end up as an unknown key.
                continue;
            } else if (key == "name") {
                m.name = text(n, key);
            } else if (key == "frequency") {
                m.frequency = integer<uint32_t>(n, key, 1, 3000000000);
            } else if (key == "bandwidth") {
                m.bandwidth = integer<uint32_t>(n, key, 1, 100000000);
                // The range above only bounds the number; this picks the allowed widths. 7000000
                // passes, while 6500000 fails on the remainder and 4000000 on the lower limit.
                if (m.bandwidth != 1700000 &&
                    (m.bandwidth < 5000000 || m.bandwidth > 8000000 || m.bandwidth % 1000000 != 0))
                    fail(n.source(), "'bandwidth' is 1700000 or 5 to 8 MHz in whole MHz");
            } else if (key == "symbol_rate") {
                only(cable, "cable (dvb-c, mcns)");
                m.symbolRate = integer<uint32_t>(n, key, 1000000, 7500000);
            } else if (key == "constellation") {
                only(cable, "cable (dvb-c, mcns)");
                const std::string c = text(n, key);
                const std::pair<const char*, unsigned> known[] = {
                    {"qam16", 16}, {"qam32", 32}, {"qam64", 64}, {"qam128", 128}, {"qam256", 256}};
                // 0 marks a label not found, as none of the known orders is 0.
                m.constellation = 0;
                for (const auto& [label, order] : known)
                    if (c == label) m.constellation = order;
                if (m.constellation == 0)
                    fail(n.source(),
                         "unknown constellation '" + c + "' (qam16, qam32, qam64, qam128, qam256)");
            } else if (key == "plps") {
                only(m.standard == Standard::DvbT2, "dvb-t2");
                m.plps = plps(n);
            } else if (key == "data_slice") {
                only(m.standard == Standard::DvbC2, "dvb-c2");
                m.dataSlice = integer<uint8_t>(n, key, 0, 255);
            } else if (key == "plp") {
                only(m.standard == Standard::DvbC2, "dvb-c2");
                m.c2Plp = integer<uint8_t>(n, key, 0, 255);
            } else if (key == "retune_frequency") {
                only(m.standard == Standard::DvbC2, "dvb-c2");
                // 0 is accepted and means the same as leaving the key out: no second centre.
                m.retuneFrequency = integer<uint32_t>(n, key, 0, 3000000000);
            } else if (key == "level") {
                m.level = number(n, key, -128, 127);
            } else if (key == "cn") {
                m.cn = number(n, key, -10, 60);
            } else if (key == "ber") {
                m.ber = number(n, key, 0, 1);
            } else if (key == "lock_time_ms") {
                m.lockTime = time(n, key);
            } else if (key == "failure_time_ms") {
                m.failureTime = time(n, key);
            } else if (key == "bit_rate") {
                m.bitRate = integer<uint64_t>(n, key, 1, 1000000000);
            } else if (key == "pid") {
                m.pid = integer<uint16_t>(n, key, 0, 0x1FFF);
            } else if (key == "ts_file") {
                m.tsFile = text(n, key);
                // A relative path is taken from the directory of the TOML file, not from the
                // working directory of the process.
                if (!m.tsFile.empty() && m.tsFile[0] != '/' && !directory_.empty())
                    m.tsFile = directory_ + "/" + m.tsFile;
                std::string error;
                // The recording is opened only to check it, and the result is dropped. This way a
                // missing or bad file is reported with its line now, not when the stream is first
                // wanted.
                if (!RecordedTs::fromFile(m.tsFile, &error)) fail(n.source(), error);
            } else {
                fail(n.source(), "unknown key '" + key + "'");
            }
        }
        return m;
    }

    // Reads the PLPs in file order. 'id' is required and unique within the multiplex; 'type' is
    // optional and keeps the default of Plp when left out.
    std::vector<Plp> plps(const toml::node& n) const {
        const toml::array* list = n.as_array();
        if (!list) fail(n.source(), "'plps' is an array of { id = ..., type = ... }");
        if (list->size() > 255) fail(n.source(), "at most 255 PLPs");
        std::vector<Plp> out;
        std::set<unsigned> ids;
        for (const toml::node& e : *list) {
            const toml::table* p = e.as_table();
            if (!p) fail(e.source(), "a PLP is { id = ..., type = ... }");
            Plp plp;
            const toml::node* id = p->get("id");
            if (!id) fail(e.source(), "a PLP needs its 'id'");
            plp.id = integer<uint8_t>(*id, "id", 0, 255);
            // insert() reports false for an id already in the set, so the second of two equal ids
            // is the one blamed.
            if (!ids.insert(plp.id).second)
                fail(id->source(), "PLP id " + std::to_string(plp.id) + " appears twice");
            // The id was handled above and is only stepped over here, so that any other key but
            // 'type' is refused.
            for (const auto& [k, v] : *p) {
                if (k.str() == "type")
                    plp.type = integer<uint8_t>(v, "type", 0, 7);
                else if (k.str() != "id")
                    fail(v.source(), "unknown PLP key '" + std::string(k.str()) + "'");
            }
            out.push_back(plp);
        }
        return out;
    }

    std::string origin_;
    std::string directory_;
};

}  // namespace

RadioEnvironment RadioEnvironment::parse(const std::string& text, const std::string& origin,
                                         const std::string& directory) {
    toml::table root;
    try {
        // A syntax error is rethrown as runtime_error in the same "origin:line: text" form as
        // fail(), so callers handle one exception type for both kinds of mistake.
        root = toml::parse(text, origin);
    } catch (const toml::parse_error& e) {
        std::ostringstream s;
        s << origin << ":" << e.source().begin.line << ": " << e.description();
        throw std::runtime_error(s.str());
    }
    return Reader(origin, directory).read(root);
}

RadioEnvironment RadioEnvironment::load(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error(path + ": cannot be opened");
    std::ostringstream text;
    text << in.rdbuf();
    // The directory is what precedes the last slash: "cfg/radio.toml" gives "cfg", and a bare
    // "radio.toml" gives ".".
    const size_t slash = path.rfind('/');
    return parse(text.str(), path, slash == std::string::npos ? "." : path.substr(0, slash));
}

}  // namespace vqx
