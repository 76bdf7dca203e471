#include "document/document.h"

#include "document/legacy.h"
#include "document/native.h"
#include "foundation/crypto.h"
#include "foundation/fs.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "foundation/utf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <utility>

namespace document {

namespace {

// From this size on, parse_scoped hashes the text beside the read instead of after it.
constexpr size_t k_hash_aside_bytes = 1024 * 1024;

// Indexes the stored nodes of a document: every node reachable from the root's "children"
// through "children" arrays, except the content of component instances. Each entry shares the
// node's value; nothing is copied.
class Indexer {
public:
    explicit Indexer(NodeIndex& index)
        : m_index(index)
    {
    }

    Result<void> visit(json::Value const& node, size_t level)
    {
        // The depth test comes first, so it wins even for an over-deep node without an id.
        if (level > MAX_NODE_LEVEL)
            return Error("Document hierarchy is too deep");
        auto const* id = node.find("id");
        if (id == nullptr || !id->is_string())
            return Error("Node missing string id");
        auto const id_text = id->as_string();
        if (id_text.empty() || id_text.find('/') != std::string_view::npos)
            return Error("Invalid node id " + std::string(id_text));
        auto const* type = node.find("type");
        if (type == nullptr || !type->is_string())
            return Error("Node " + std::string(id_text) + " missing type");
        if (!m_index.try_emplace(id_text, node).second)
            return Error("Duplicate node id " + std::string(id_text));
        if (m_index.size() > MAX_STORED_NODES)
            return Error("Document exceeds node limit");
        // An instance's children belong to the instance: expansion reads them, the index does not.
        if (type->as_string() == "ref")
            return {};
        auto const* children = node.find("children");
        if (children == nullptr)
            return {};
        if (!children->is_array())
            return Error("Node children must be an array");
        for (auto const& child : children->as_array())
            TRY(visit(child, level + 1));
        return {};
    }

private:
    NodeIndex& m_index;
};

}

bool is_document_path(std::filesystem::path const& path)
{
    std::string_view text = path.native();
    while (text.size() > 1 && text.back() == '/')
        text.remove_suffix(1);
    auto const slash = text.rfind('/');
    auto const name = slash == std::string_view::npos ? text : text.substr(slash + 1);
    auto const dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return false;
    auto const extension = name.substr(dot + 1);
    return utf::equals_ignoring_ascii_case(extension, "lumo") || utf::equals_ignoring_ascii_case(extension, "varn")
        || utf::equals_ignoring_ascii_case(extension, "pen");
}

Result<std::string> read_source(std::filesystem::path const& path)
{
    // A FIFO or a device put in the document's place is refused without waiting on it.
    auto fd = TRY(fs::open_regular(path.native()));
    auto const info = TRY(fs::fstat(fd));
    if (uint64_t(info.st_size) > MAX_DOCUMENT_BYTES)
        return Error("Document exceeds 32 MiB limit");
    // The file may grow after the size was taken: read one byte past the limit to notice.
    auto bytes = TRY(fs::read_all(fd, MAX_DOCUMENT_BYTES + 1));
    if (bytes.size() > MAX_DOCUMENT_BYTES)
        return Error("Document exceeds 32 MiB limit");
    return bytes;
}

}

Result<Document> Document::parse_scoped(
    std::filesystem::path path, std::string bytes, std::filesystem::path const& scope)
{
    if (bytes.size() > document::MAX_DOCUMENT_BYTES)
        return Error("Document exceeds 32 MiB limit");
    // A large text is hashed on a second thread while it is read: the two take about as long as
    // each other, and the document is ready once both are done. Both only read the bytes.
    std::string sha256;
    std::thread hasher;
    if (bytes.size() >= document::k_hash_aside_bytes) {
        try {
            hasher = std::thread([&] { sha256 = crypto::sha256_hex(bytes); });
        } catch (std::system_error const&) {
            // No thread to be had: checked() hashes the text after the read.
        }
    }
    // The reader accepts UTF-8 only, so a text it reads is UTF-8; only a refused text is checked
    // on its own, to report a decoding fault ahead of any syntax fault.
    auto parsed = json::read_relaxed(bytes);
    if (hasher.joinable())
        hasher.join();
    if (parsed.is_error()) {
        if (auto valid = utf::validate(bytes); valid.is_error())
            return valid.release_error().with_context("Document is not UTF-8");
        return parsed.release_error().with_context("Parse document JSON/JSONC");
    }
    return checked(std::move(path), std::move(bytes), parsed.release_value(), scope, Text::Held, std::move(sha256));
}

Result<Document> Document::parse_value_scoped(
    std::filesystem::path path, json::Value value, std::filesystem::path const& scope)
{
    auto bytes = json::write_compact(value);
    if (bytes.size() > document::MAX_DOCUMENT_BYTES)
        return Error("Document exceeds 32 MiB limit");
    return checked(std::move(path), std::move(bytes), std::move(value), scope);
}

Result<Document> Document::check_value_scoped(
    std::filesystem::path path, json::Value value, std::filesystem::path const& scope)
{
    if (json::compact_size(value) > document::MAX_DOCUMENT_BYTES)
        return Error("Document exceeds 32 MiB limit");
    return checked(std::move(path), {}, std::move(value), scope, Text::Absent);
}

Result<Document> Document::checked(std::filesystem::path path, std::string bytes, json::Value value,
    std::filesystem::path const& scope, Text text, std::string sha256)
{
    // The compatibility header is checked before the node walk, the native one after it.
    bool const native = native::is_native(value);
    if (!native)
        TRY(legacy::validate(value));
    auto const* children = value.find("children");
    if (children == nullptr || !children->is_array())
        return Error("Document children must be an array");
    auto index = std::make_shared<document::NodeIndex>();
    document::Indexer indexer(*index);
    for (auto const& node : children->as_array())
        TRY(indexer.visit(node, 0));
    if (native)
        TRY(native::validate(value));

    Document document;
    document.m_path = std::move(path);
    if (text == Text::Held)
        document.m_sha256 = sha256.empty() ? crypto::sha256_hex(bytes) : std::move(sha256);
    document.m_source = std::make_shared<std::string const>(std::move(bytes));
    document.m_scope = std::filesystem::path(fs::realpath_or_unchanged(scope.native()));
    document.m_libraries = std::make_shared<component_imports::Libraries const>();
    document.m_value = std::move(value);
    document.m_index = std::move(index);
    return document;
}

void Document::set_libraries(component_imports::Libraries libraries)
{
    m_libraries = std::make_shared<component_imports::Libraries const>(std::move(libraries));
    // Other libraries may expand differently.
    m_census = std::make_shared<document::ExpansionCensus>();
}

void Document::set_libraries(std::shared_ptr<component_imports::Libraries const> libraries)
{
    VERIFY(libraries != nullptr);
    if (libraries != m_libraries)
        m_census = std::make_shared<document::ExpansionCensus>();
    m_libraries = std::move(libraries);
}

size_t Document::compact_length() const
{
    auto& measured = *m_compact_length;
    std::call_once(measured.taken, [&] { measured.length = json::compact_size(m_value); });
    return measured.length;
}

json::Value const* Document::raw_node(std::string_view id) const
{
    if (auto found = m_index->find(id); found != m_index->end())
        return &found->second;
    auto const& nodes = m_libraries->nodes;
    if (auto found = nodes.find(id); found != nodes.end())
        return &found->second;
    return nullptr;
}

float Node::number(std::string_view key, float fallback) const
{
    auto const* member = data.find(key);
    if (member == nullptr)
        return fallback;
    auto const number = member->get_number();
    if (!number)
        return fallback;
    return float(*number);
}

Node const* Node::find(std::string_view wanted) const
{
    // Pre-order with an explicit stack: expanded trees can nest deeper than the stored ones.
    std::vector<Node const*> pending { this };
    while (!pending.empty()) {
        auto const* node = pending.back();
        pending.pop_back();
        if (node->path == wanted)
            return node;
        for (auto child = node->children.rbegin(); child != node->children.rend(); ++child)
            pending.push_back(&*child);
    }
    return nullptr;
}

Node* Node::find_mut(std::string_view wanted)
{
    return const_cast<Node*>(std::as_const(*this).find(wanted));
}

json::Value Node::to_json() const
{
    std::vector<json::Value> items;
    items.reserve(children.size());
    for (auto const& child : children)
        items.push_back(child.to_json());
    return json::Value::object({
        { "children", json::Value::array(std::move(items)) },
        { "data", data },
        { "path", json::Value(path) },
    });
}
