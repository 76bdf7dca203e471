#include "workspace/document_state.h"

#include "render/fonts/fonts.h"
#include "render/renderer.h"
#include "workspace/resources.h"

#include <set>

namespace workspace {

Result<json::Value> describe(persistence::Storage const& storage, persistence::Session const& session)
{
    auto const renderer = TRY(render::Renderer::create());
    // The fonts a document asks for follow from its content; whether they are installed is
    // looked up on each call.
    auto const& document = session.document;
    auto const requests = render::document_distinct_requests(document);
    auto const fonts = renderer.installed_font_dependencies(*requests);
    auto const asset_revision = TRY(document::asset_revision_with_fonts(session.document, fonts));
    return storage.describe_with_asset_revision(session, asset_revision);
}

}
