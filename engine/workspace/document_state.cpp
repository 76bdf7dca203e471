#include "workspace/document_state.h"

#include "render/renderer.h"
#include "workspace/resources.h"

namespace workspace {

Result<json::Value> describe(persistence::Storage const& storage, persistence::Session const& session)
{
    auto const renderer = TRY(render::Renderer::create());
    auto const fonts = renderer.installed_font_dependencies(session.document);
    auto const asset_revision = TRY(document::asset_revision_with_fonts(session.document, fonts));
    return storage.describe_with_asset_revision(session, asset_revision);
}

}
