// Renderer: GL set-up and shaders, error reporting, camera and culling, draw lists, submission.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vecmath.h"

struct Model;

// ---- tunables ---------------------------------------------------------------------------------
constexpr double HUD_TEXT_X = 2.0;      // pixels from the left edge
constexpr double HUD_TEXT_Y = 2.0;      // pixels from the top edge
constexpr double HUD_TEXT_SCALE = 16.0; // pixels per glyph unit

extern int32_t tex_width, tex_height; // size of the decoded atlas, pixels

// ---- set-up and errors (main thread, context current) -----------------------------------------
// Builds all OpenGL state (vertex buffer, shaders, atlas texture) and one draw list per thread.
// 0 on success; 1 without a current context of OpenGL 2.0 or later (after a line naming the
// version found), on a rejected shader, an undecodable atlas or an OpenGL error during set-up.
int graphicsInit(int texture_mode, int lighting_mode);
// Writes one line per pending OpenGL error, naming the place; 1 if any was pending.
int graphicsCheckErrors(const char* name);
// The OpenGL version of the current context as major * 10 + minor (0 when it cannot be read),
// and the version the renderer needs.
int graphicsGlVersion();
constexpr int GRAPHICS_GL_VERSION_NEEDED = 20; // OpenGL 2.0
// Writes a version of graphicsGlVersion's kind as "major.minor", or "unknown" for 0, into out,
// which holds size bytes (GRAPHICS_GL_VERSION_TEXT_BYTES hold every version).
constexpr size_t GRAPHICS_GL_VERSION_TEXT_BYTES = 16;
void graphicsFormatGlVersion(char* out, size_t size, int version);

// ---- camera and culling -----------------------------------------------------------------------
// Follows a new framebuffer size: viewport, aspect and the overlay matrix.
void graphicsViewport(int width, int height);
// The current frame's projection, view, frustum planes, fog distance and light direction, from a
// camera at position with the given orientation.
void graphicsCamera(vec3 position, quat orientation, double fov, double near_dist, double far_dist);
// 1 unless the sphere lies wholly outside one of the current frame's frustum planes.
int graphicsSphereInView(vec3 centre, double radius);
// The model's bounding radius; 0 without a model.
double graphicsGetModelBoundRadius(const Model* model);

// ---- submission -------------------------------------------------------------------------------
// Queues a world draw of the model, turned by orientation and placed at position, on the
// thread's own draw list.
void graphicsDrawModel(int thread, vec3 position, const Model* model, quat orientation);
// Queues one overlay draw per character that has a glyph, from window pixel (x, y) rightwards.
void graphicsDrawHudText(int thread, double x, double y, const char* text, double scale);
void graphicsClear();
// Replays every draw list in thread order and empties them (main thread, after the draw phase).
void graphicsDrawAll();
