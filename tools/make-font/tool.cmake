# The font maker's core (tools/lib/FontMaker.cpp) renders with FreeType, and
# its tests decode the result with the engine's glyph font.
find_package(Freetype REQUIRED)
target_link_libraries(qm_toolkit PUBLIC Freetype::Freetype qm_graphics)
