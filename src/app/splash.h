// The start-up splash: the built-in picture or "splash.png" from the game folder, fitted
// into the window.
// Owns: the splash file data and the splash texture, both made on first use and released
// together by step -1.
// Invariant: a texture made from the file is freed exactly once; the built-in picture's
// texture belongs to the embedded image table and is never freed here.
// Threads: main thread only.
#pragma once

struct SplashRect {
    float x0, y0, x1, y1;
};

// True with the header's built-in splash flag, else when "splash.png" is in the game folder.
bool Win32_ShouldShowSplash();
// Step 0 and above draws the splash; a step below 0 releases it.
void Win32_ShowSplash(int step);
// The image fitted into the window keeping its aspect ratio, centred (window coordinates).
SplashRect Splash_Fit(int windowWidth, int windowHeight, int imageWidth, int imageHeight);
