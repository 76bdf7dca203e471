/*
 * Carries the look of an element to others together with the image bytes it needs, and lists and
 * detaches components. Copying reads the image files a style names and returns them as Base64
 * under their URLs. Updating goes the other way: it decodes the images, names them by content,
 * points the patch at the new names and hands the files to commit. Both directions hold the images
 * of one style to the same byte limit.
 */
#include "workspace/styles.h"

#include "document/components.h"
#include "editing/detach.h"
#include "editing/selection/styles.h"
#include "foundation/crypto.h"
#include "foundation/encoding.h"
#include "foundation/fs.h"
#include "persistence/image_identity.h"
#include "workspace/mutation.h"
#include "workspace/workspace.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace workspace {

namespace {

Error too_large()
{
    return Error("Style images exceed 5 MiB");
}

// Commits what the planner makes of the working session and returns only the result. The call must
// carry a session and an expected revision, since both are dereferenced unchecked.
Result<json::Value> change(Workspace& workspace, Call const& call, Planner const& plan)
{
    auto committed = TRY(commit(workspace.storage(), *call.session, call.request, call.method, call.idempotency_key,
        call.fingerprint, *call.expected_revision, plan));
    return std::move(committed.result);
}

// The images a style brings along: each decoded, named after its content and mapped from its key.
struct StyleImages {
    std::vector<PendingAsset> files;
    std::unordered_map<std::string, std::string> paths;
};

// Anything but an object, a missing member included, means a style without images and is no error.
Result<StyleImages> style_images(json::Value const& assets)
{
    StyleImages images;
    if (!assets.is_object())
        return images;
    size_t total = 0;
    for (auto const& [key, value] : assets.as_object()) {
        auto const text = value.get_string();
        if (!text)
            return Error("Invalid style image");
        // Checked before decoding, to bound the work. Text of the full 7,340,032 characters
        // decodes to at most 5,505,024 bytes, still above the byte limit, so the running total
        // below decides exactly.
        if (text->size() > MAX_STYLE_IMAGE_TEXT)
            return Error("Style image exceeds 5 MiB");
        auto bytes = TRY(encoding::base64_decode(*text));
        total += bytes.size();
        if (total > MAX_STYLE_IMAGE_BYTES)
            return too_large();
        // The name is the hash of the content, so equal images under two keys get the same path.
        // The path is copied into the map before it is moved into the file entry; the other order
        // would map the key to a moved-from string.
        auto path = ".tessary-assets/pasted/" + crypto::sha256_hex(bytes) + ".image";
        images.paths.emplace(key.str(), path);
        images.files.push_back({ std::move(path), std::move(bytes) });
    }
    return images;
}

}

Result<json::Value> copy_style(Workspace&, Call const& call)
{
    auto const& session = *call.session;
    auto const target = TRY(text(call.request, "target"));
    auto const copied = TRY(productivity::copy_style(session.document, target));
    auto assets = json::Value::empty_object();
    size_t total = 0;
    for (auto const& url : preflight::urls(copied["style"])) {
        auto const found = TRY(preflight::asset_path(session.document, url));
        auto const file = TRY(fs::open_regular(found.path.native()));
        auto const status = TRY(fs::fstat(file));
        // Refuses a large file before reading it. The size comes from the open file, so it
        // describes the same file that is read next.
        if (static_cast<uint64_t>(status.st_size) > MAX_STYLE_IMAGE_BYTES)
            return too_large();
        // One byte more than the limit is requested, so a file that grew since the size check
        // comes back too long and is refused, not silently cut off.
        auto const bytes = TRY(fs::read_all(file, MAX_STYLE_IMAGE_BYTES + 1));
        total += bytes.size();
        if (bytes.size() > MAX_STYLE_IMAGE_BYTES || total > MAX_STYLE_IMAGE_BYTES)
            return too_large();
        if (found.sha256 && crypto::sha256_hex(bytes) != *found.sha256)
            return Error("Cached image hash mismatch");
        assets = assets.with(url, json::Value(encoding::base64(std::string_view(bytes))));
    }
    return copied.with("assets", std::move(assets));
}

Result<json::Value> update_styles(Workspace& workspace, Call const& call)
{
    // Images are decoded and the patch rewritten before commit, so a bad image ends the call
    // before anything is planned.
    auto images = TRY(style_images(call.request["assets"]));
    auto request = call.request;
    auto patch = request["patch"];
    productivity::remap_images(patch, images.paths);
    request = request.with("patch", std::move(patch));
    return change(workspace, call, [&](persistence::Session const& working) -> Result<Plan> {
        auto plan = batch_plan(TRY(productivity::update_styles(working.document, request)));
        // Copied, not moved, so the planner leaves the images intact and would give the same plan
        // if run again.
        plan.assets = images.files;
        return plan;
    });
}

Result<json::Value> get_components(Workspace&, Call const& call)
{
    auto const& session = *call.session;
    return authoring::components(session.document)
        .with("documentId", call.request["documentId"])
        .with("revision", json::Value(session.revision));
}

Result<json::Value> detach_instance(Workspace& workspace, Call const& call)
{
    auto const target = std::string(TRY(text(call.request, "target")));
    return change(workspace, call, [&](persistence::Session const& working) -> Result<Plan> {
        auto plan = batch_plan({ TRY(authoring::detach(working.document, target)) });
        plan.selection = std::vector<std::string> { target };
        return plan;
    });
}

}
