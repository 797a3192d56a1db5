// Renderer: GL set-up and shaders, error reporting, camera and culling, draw lists, submission.
#pragma once

#include <cstdint>

#include "vecmath.h"

struct Model;

// ---- tunables ---------------------------------------------------------------------------------
constexpr double HUD_TEXT_X = 2.0;      // pixels from the left edge
constexpr double HUD_TEXT_Y = 2.0;      // pixels from the top edge
constexpr double HUD_TEXT_SCALE = 16.0; // pixels per glyph unit

extern int32_t tex_width, tex_height; // size of the decoded atlas, pixels

// ---- set-up and errors (main thread, context current) -----------------------------------------
int graphicsInit(int texture_mode, int lighting_mode);
// Writes one line per pending OpenGL error, naming the place; 1 if any was pending.
int graphicsCheckErrors(const char* name);

// ---- camera and culling -----------------------------------------------------------------------
void graphicsViewport(int width, int height);
void graphicsCamera(vec3 position, quat orientation, double fov, double near_dist, double far_dist);
// 1 unless the sphere lies wholly outside one of the current frame's frustum planes.
int graphicsSphereInView(vec3 centre, double radius);
double graphicsGetModelBoundRadius(const Model* model);

// ---- submission -------------------------------------------------------------------------------
void graphicsDrawModel(int thread, vec3 position, const Model* model, quat orientation);
void graphicsDrawHudText(int thread, double x, double y, const char* text, double scale);
void graphicsClear();
void graphicsDrawAll();
