/*
 * Paints the four display components of the track edit card and builds Euclidean rhythms. Every
 * display starts from the same rounded frame and an 8 px side margin, then draws from public
 * fields that its owner sets before a repaint. The velocity display is the only one that takes
 * input: it turns mouse positions into per-cell velocities and reports each change through its
 * callbacks. generateEuclideanPattern spreads hits through groups of cells and returns them as a
 * flat boolean array, the same form that EuclideanPreview draws.
 */
#include "TrackEditPanel.h"

#include <cmath>

namespace
{
// Background and outline shared by the four displays.
void drawDisplayFrame (juce::Graphics& g, juce::Rectangle<float> bounds)
{
    g.setColour (Theme::Colors::bgCard);
    g.fillRoundedRectangle (bounds, 4.0f);

    // The outline is inset half a pixel so the 1 px stroke covers whole pixels instead of
    // straddling two; jmax keeps the size from going negative on a component under a pixel wide.
    const juce::Rectangle<float> outline (bounds.getX() + 0.5f, bounds.getY() + 0.5f,
                                          juce::jmax (0.0f, bounds.getWidth() - 1.0f),
                                          juce::jmax (0.0f, bounds.getHeight() - 1.0f));
    g.setColour (Theme::Colors::border);
    g.drawRoundedRectangle (outline, 4.0f, 1.0f);
}

// Two centred lines: the first in the middle of the bounds, the second 20 px lower.
void drawPlaceholder (juce::Graphics& g, int w, int h, const juce::String& first, const juce::String& second)
{
    g.setFont (Theme::Fonts::getMono (10.0f));
    g.setColour (Theme::Colors::textDim);
    g.drawText (first, 0, 0, w, h, juce::Justification::centred, true);
    // The second line uses a box of the same height shifted down 20 px, so its centre lands 20 px
    // below the first.
    g.drawText (second, 0, 20, w, h, juce::Justification::centred, true);
}

// Both line helpers truncate the fixed coordinate to a whole pixel and fill a 1 px rectangle,
// which gives a crisp line; a zero or negative extent draws nothing.
void drawHLine (juce::Graphics& g, float y, float x0, float x1)
{
    if (x1 - x0 > 0.0f)
        g.fillRect (juce::Rectangle<float> (x0, (float) (int) y, x1 - x0, 1.0f));
}

void drawVLine (juce::Graphics& g, float x, float y0, float length)
{
    if (length > 0.0f)
        g.fillRect (juce::Rectangle<float> ((float) (int) x, y0, 1.0f, length));
}
}

//==============================================================================
juce::String TrackEditPanel::WaveformDisplay::getShownName (const juce::String& name)
{
    // Example: a 25-character name becomes its first 17 characters plus "...", 20 characters in
    // all, the same as the longest name shown whole.
    if (name.length() <= 20)
        return name;
    return name.substring (0, 17) + "...";
}

juce::String TrackEditPanel::WaveformDisplay::formatDuration (double seconds)
{
    // Two decimals are always shown, so 1.5 becomes "1.50s".
    return juce::String (seconds, 2) + "s";
}

void TrackEditPanel::WaveformDisplay::paint (juce::Graphics& g)
{
    const int wi = getWidth(), hi = getHeight();
    const float w = (float) wi, h = (float) hi;
    drawDisplayFrame (g, { 0.0f, 0.0f, w, h });

    // An empty path is the only trigger for the placeholder, and the file name and duration are
    // not drawn in that case.
    if (waveformPath.isEmpty())
    {
        drawPlaceholder (g, wi, hi, "No sample loaded", "Click 'Load' to select a sample");
        return;
    }

    // The path is treated as unit-sized: x is scaled by the area width and y by half the area
    // height, then y = 0 moves to the vertical centre, so x in 0..1 and y in -1..1 fill the area
    // inside the 8 px side and 12 px top and bottom margins.
    const float aw = juce::jmax (w - 16.0f, 0.0f);
    const float halfHeight = juce::jmax (h - 24.0f, 0.0f) / 2.0f;
    // Scaling a copy leaves the stored path in unit form, so each repaint scales it from scratch
    // to the current size.
    auto shape = waveformPath;
    shape.applyTransform (juce::AffineTransform::scale (aw, halfHeight).translated (8.0f, 12.0f + halfHeight));
    g.setColour (Theme::Colors::accentPrimary.withAlpha ((juce::uint8) 0xCC));
    g.strokePath (shape, juce::PathStrokeType (1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    g.setFont (Theme::Fonts::getMono (9.0f));
    g.setColour (Theme::Colors::textDim);
    if (fileName.isNotEmpty())
        g.drawText (getShownName (fileName), 8, 0, wi - 8, juce::jmin (hi, 16),
                    juce::Justification::topRight, true);

    // The duration gets a box of at most 50 by 16 px in the bottom-right corner, and the file name
    // takes the top strip.
    const int lw = juce::jmin (wi, 50), lh = juce::jmin (hi, 16);
    g.drawText (formatDuration (durationSeconds), wi - lw, hi - lh, lw, lh,
                juce::Justification::centredRight, true);
}

//==============================================================================
bool TrackEditPanel::VelocityDisplay::hasDrawingArea() const
{
    // The bars sit inside 8 px side and 12 px top and bottom margins, so at 16 by 24 px or less
    // nothing fits; paint, the mouse handlers and editStepAtPosition all check this before
    // dividing by the area.
    return getWidth() > 16 && getHeight() > 24;
}

void TrackEditPanel::VelocityDisplay::paint (juce::Graphics& g)
{
    const int wi = getWidth(), hi = getHeight();
    const float w = (float) wi, h = (float) hi;
    drawDisplayFrame (g, { 0.0f, 0.0f, w, h });

    // Without an area for the bars only the frame is drawn.
    if (! hasDrawingArea())
        return;

    if (velocities.empty())
    {
        drawPlaceholder (g, wi, hi, "No pattern data", "Add steps to the track");
        return;
    }

    const float aw = w - 16.0f;
    const float ah = h - 24.0f;
    const float baseline = 12.0f + ah;
    // The velocities vector fixes the number of columns; activeSteps may be shorter, and any cell
    // past its end is drawn as inactive.
    const int n = (int) velocities.size();
    const float column = aw / (float) n;
    // Each bar leaves a 1 px gap in its column but never gets narrower than 1 px: 32 cells in 200
    // px give 6.25 px columns and 5.25 px bars.
    const float barWidth = juce::jmax (column - 1.0f, 1.0f);

    for (int i = 0; i < n; ++i)
    {
        const float x = 8.0f + (float) i * column;
        const bool active = i < (int) activeSteps.size() && activeSteps[(size_t) i];

        if (active)
        {
            // Bars grow up from the baseline in proportion to velocity: 0.5 in a 100 px area gives
            // a 50 px bar.
            const float v = velocities[(size_t) i] * ah;
            const juce::Rectangle<float> bar (x, baseline - v, barWidth, v);
            g.setColour (trackColor.withAlpha ((juce::uint8) 0xCC));
            g.fillRect (bar);
            g.setColour (trackColor);
            g.drawRect (bar, 1.0f);
        }
        else
        {
            // An inactive cell shows only a 2 px stub on the baseline, whatever velocity it holds.
            g.setColour (Theme::Colors::bgLight.withAlpha ((juce::uint8) 0x4C));
            g.fillRect (juce::Rectangle<float> (x, baseline - 2.0f, barWidth, 2.0f));
        }
    }

    g.setColour (Theme::Colors::border.withAlpha ((juce::uint8) 0x4C));
    // Guide lines mark a quarter, a half and three quarters of full velocity.
    for (float level : { 0.25f, 0.5f, 0.75f })
        drawHLine (g, baseline - level * ah, 8.0f, 8.0f + aw);
}

void TrackEditPanel::VelocityDisplay::mouseDown (const juce::MouseEvent& e)
{
    if (velocities.empty() || ! hasDrawingArea())
        return;

    isDragging = true;
    // Resetting lastEditedStep makes the first cell under the press always count as an edit, even
    // when it is the cell edited last.
    lastEditedStep = -1;
    if (onEditStarted)
        onEditStarted();
    editStepAtPosition (e.getPosition().x, e.getPosition().y);
}

void TrackEditPanel::VelocityDisplay::mouseDrag (const juce::MouseEvent& e)
{
    if (isDragging && ! velocities.empty() && hasDrawingArea())
        editStepAtPosition (e.getPosition().x, e.getPosition().y);
}

void TrackEditPanel::VelocityDisplay::mouseUp (const juce::MouseEvent&)
{
    // onEditEnded fires only after a mouseDown that actually began an edit, so the started and
    // ended notifications come in pairs.
    if (! isDragging)
        return;

    isDragging = false;
    lastEditedStep = -1;
    if (onEditEnded)
        onEditEnded();
}

void TrackEditPanel::VelocityDisplay::editStepAtPosition (int x, int y)
{
    if (velocities.empty() || ! hasDrawingArea())
        return;

    const int n = (int) velocities.size();
    // hasDrawingArea guarantees a width above 16, so column is always positive here.
    const float column = (float) (getWidth() - 16) / (float) n;

    // Limit before converting, so a far-away position cannot overflow the integer.
    const float position = juce::jlimit (0.0f, (float) (n - 1), ((float) x - 8.0f) / column);
    // Example: a width of 216 and 16 cells give 12.5 px columns, and x = 58 gives (58 - 8) / 12.5
    // = 4, which is cell 4; a point left of the area lands on cell 0 and a point right of it on
    // the last cell.
    const int cell = (int) position;

    // The top of the area (y = 12) maps to 1.0 and its bottom to 0: with a height of 124, y = 62
    // gives 1 - 50/100 = 0.5. Points above the area are capped at 1, and anything under 0.1,
    // including points below the area, is raised to 0.1.
    float velocity = 1.0f - ((float) y - 12.0f) / (float) (getHeight() - 24);
    velocity = juce::jmin (velocity, 1.0f);
    if (velocity < 0.1f)
        velocity = 0.1f;

    auto& stored = velocities[(size_t) cell];
    // A drag that stays in the same cell and moves the value by 0.02 or less is dropped, so small
    // jitter does not flood the notification.
    if (cell == lastEditedStep && std::abs (stored - velocity) <= 0.02f)
        return;

    // Drawing a velocity always switches the cell on, and the notification reports this by passing
    // activate as true.
    lastEditedStep = cell;
    stored = velocity;
    if (cell < (int) activeSteps.size())
        activeSteps[(size_t) cell] = true;
    repaint();

    if (onVelocityChanged)
        onVelocityChanged (cell, velocity, true);
}

//==============================================================================
juce::String TrackEditPanel::EuclideanPreview::getCaption() const
{
    // Example: a 16-cell pattern with 5 hits reads "5 / 16".
    if (pattern.isEmpty())
        return "Euclidean Preview";

    int hits = 0;
    for (auto hit : pattern)
        hits += hit ? 1 : 0;
    return juce::String (hits) + " / " + juce::String (pattern.size());
}

void TrackEditPanel::EuclideanPreview::paint (juce::Graphics& g)
{
    const int wi = getWidth(), hi = getHeight();
    const float w = (float) wi, h = (float) hi;
    drawDisplayFrame (g, { 0.0f, 0.0f, w, h });

    if (pattern.isEmpty())
    {
        drawPlaceholder (g, wi, hi, getCaption(), "Adjust Hits and Rotation");
        return;
    }

    const int n = pattern.size();
    const float aw = juce::jmax (w - 16.0f, 0.0f);
    const float ah = juce::jmax (h - 16.0f, 0.0f);
    const float cx = 8.0f + aw / 2.0f;
    // The centre is raised 10 px, which leaves room for the caption strip at the bottom.
    const float cy = 8.0f + ah / 2.0f - 10.0f;
    const float r = 0.4f * juce::jmin (aw / 2.0f, ah - 30.0f);
    const auto pi = juce::MathConstants<float>::pi;

    // Cell 0 sits at the top, at angle -pi/2, and cells advance clockwise because screen y grows
    // downward; cell i of n lies i/n of a full turn from the top.
    auto pointOf = [&] (int i)
    {
        const float a = 2.0f * pi * (float) i / (float) n - pi / 2.0f;
        return juce::Point<float> (cx + r * std::cos (a), cy + r * std::sin (a));
    };

    g.setColour (Theme::Colors::border.withAlpha ((juce::uint8) 0x80));
    g.drawEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r, 1.5f);

    juce::Path polygon;
    bool started = false;
    // Only hit cells become vertices, and they are joined in cell order into one closed outline.
    for (int i = 0; i < n; ++i)
    {
        if (! pattern[i])
            continue;
        if (! started)
            polygon.startNewSubPath (pointOf (i));
        else
            polygon.lineTo (pointOf (i));
        started = true;
    }
    if (started)
    {
        polygon.closeSubPath();
        g.setColour (trackColor.withAlpha ((juce::uint8) 0x4C));
        g.strokePath (polygon, juce::PathStrokeType (1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }

    // The dot radius is at most a sixth of the circle's radius, and the dot's diameter is at most
    // 0.8 of the spacing between neighbours (2 pi r / n); it never drops below 2 px. Example: r =
    // 60 and n = 16 give min(10, 9.42), about 9.4 px.
    const float d = juce::jmax (2.0f, juce::jmin (r / 6.0f, 0.8f * pi * r / (float) n));
    for (int i = 0; i < n; ++i)
    {
        const auto p = pointOf (i);
        const juce::Rectangle<float> dot (p.x - d, p.y - d, 2.0f * d, 2.0f * d);
        if (pattern[i])
        {
            g.setColour (trackColor);
            g.fillEllipse (dot);
            g.setColour (trackColor.brighter (0.3f));
            g.drawEllipse (dot, 1.5f);
        }
        else
        {
            g.setColour (Theme::Colors::bgLight);
            g.fillEllipse (dot);
            g.setColour (Theme::Colors::border);
            g.drawEllipse (dot, 1.0f);
        }
    }

    // The triangle above the circle points down at cell 0 and clears the top dot by 6 px.
    const juce::Point<float> top (cx, cy - (r + d + 6.0f));
    juce::Path marker;
    marker.addTriangle (top.x, top.y + 4.0f, top.x - 4.0f, top.y - 4.0f, top.x + 4.0f, top.y - 4.0f);
    g.setColour (Theme::Colors::textDim);
    g.fillPath (marker);

    const int stripHeight = juce::jmin (hi, 24);
    g.setFont (Theme::Fonts::getMonoBold (11.0f));
    g.setColour (trackColor);
    g.drawText (getCaption(), 0, hi - stripHeight, wi, stripHeight, juce::Justification::centred, true);
}

//==============================================================================
juce::String TrackEditPanel::GrooveDisplay::getTypeName (int type)
{
    static const char* const names[] = { "Straight", "Light Swing", "Medium Swing", "Hard Swing", "Triplet",
                                         "Dotted", "Lazy", "Rushed", "UKG Swing" };
    // Any type outside 0..8 is shown as "Unknown" instead of indexing past the table.
    if (type < 0 || type > 8)
        return "Unknown";
    return names[type];
}

float TrackEditPanel::GrooveDisplay::getStepOffset (int type, int step, float amt)
{
    // step is a marker slot within one bar of eight, and inBeat is its place in a group of four,
    // where 0 is the beat.
    const bool odd = (step % 2) != 0;
    const int inBeat = step % 4;

    switch (type)
    {
        // Each type gives a fraction scaled by the amount, and paint multiplies it by 0.4 of the
        // area height. Example: type 3 at 60 % puts odd markers at 0.5 × 0.6 = 0.3, which is 12 px
        // below the centre line in a 100 px area. Types 6 and 7 move every off-beat marker, and
        // type 7 moves them up.
        case 1: return odd ? 0.15f * amt : 0.0f;
        case 2: return odd ? 0.33f * amt : 0.0f;
        case 3: return odd ? 0.5f * amt : 0.0f;
        case 4: return odd ? 0.33f * amt : 0.0f;
        case 5: return inBeat == 1 ? 0.5f * amt : (inBeat == 3 ? 0.25f * amt : 0.0f);
        case 6: return 0.2f * amt;
        case 7: return -0.15f * amt;
        case 8: return inBeat == 1 ? 0.08f * amt : (inBeat == 2 ? 0.4f * amt : (inBeat == 3 ? 0.15f * amt : 0.0f));
        default: return 0.0f;
    }
}

void TrackEditPanel::GrooveDisplay::paint (juce::Graphics& g)
{
    const int wi = getWidth(), hi = getHeight();
    const float w = (float) wi, h = (float) hi;
    drawDisplayFrame (g, { 0.0f, 0.0f, w, h });

    const float aw = juce::jmax (w - 16.0f, 0.0f);
    const float ah = juce::jmax (h - 24.0f, 0.0f);
    // m is the centre line, and s is the width of one of the eight marker slots.
    const float m = 12.0f + ah / 2.0f;
    const float s = aw / 8.0f;
    const float amt = shuffleAmount / 100.0f;

    g.setColour (Theme::Colors::border.withAlpha ((juce::uint8) 0x80));
    drawHLine (g, m, 8.0f, 8.0f + aw);

    g.setColour (Theme::Colors::border);
    // Vertical lines mark the start, middle and end of the bar, and the middle one is fainter.
    drawVLine (g, 8.0f, 12.0f, ah);
    g.setColour (Theme::Colors::border.withAlpha ((juce::uint8) 0x80));
    drawVLine (g, 8.0f + 4.0f * s, 12.0f, ah);
    g.setColour (Theme::Colors::border);
    drawVLine (g, 8.0f + 8.0f * s, 12.0f, ah);

    const float markerWidth = 0.6f * s;
    const float markerHeight = 0.3f * ah;

    for (int i = 0; i < 8; ++i)
    {
        // Each marker is 0.6 of a slot wide and starts 0.2 into it, which centres it in its slot.
        const float x = 8.0f + (float) i * s + 0.2f * s;

        // Markers 0 and 4 are the beats and always sit centred on the line at full strength; the
        // others move only when the amount is above zero, with a stem drawn from the line to the
        // marker.
        if (i == 0 || i == 4)
        {
            g.setColour (trackColor.withAlpha ((juce::uint8) 0xE6));
            g.fillRoundedRectangle (x, m - 0.15f * ah, markerWidth, markerHeight, 2.0f);
        }
        else if (shuffleAmount > 0.0f)
        {
            const float y = m + getStepOffset (shuffleType, i, amt) * 0.4f * ah;
            const float lineX = 8.0f + (float) i * s + s / 2.0f;
            g.setColour (trackColor.withAlpha ((juce::uint8) 0xB2));
            g.drawLine (lineX, m, lineX, y, 1.5f);
            g.fillRoundedRectangle (x, y - 0.15f * ah, markerWidth, markerHeight, 2.0f);
        }
        else
        {
            g.setColour (trackColor.withAlpha ((juce::uint8) 0x80));
            g.fillRoundedRectangle (x, m - 0.15f * ah, markerWidth, markerHeight, 2.0f);
        }
    }

    const int labelHeight = juce::jmin (hi, 16);
    g.setFont (Theme::Fonts::getMono (9.0f));
    g.setColour (Theme::Colors::textDim);
    g.drawText (getTypeName (shuffleType), 4, hi - labelHeight, juce::jmax (wi - 8, 0), labelHeight,
                juce::Justification::centredLeft, true);
}

//==============================================================================
juce::Array<bool> TrackEditPanel::generateEuclideanPattern (int hits, int steps, int rotation)
{
    juce::Array<bool> result;
    // A step count of zero or less gives an empty array, while no hits gives the right number of
    // cells, all off.
    if (steps <= 0)
        return result;

    result.insertMultiple (0, false, steps);
    if (hits <= 0)
        return result;

    // Hits beyond the step count are capped, which turns every cell on.
    const int h = juce::jmin (hits, steps);

    using Group = std::vector<bool>;
    std::vector<Group> groups;
    groups.reserve ((size_t) steps);
    // The process starts with one single-cell group per step: h groups holding a hit, then the
    // rests.
    for (int i = 0; i < steps; ++i)
        groups.push_back (Group (1, i < h));

    auto leadsWithHit = [] (const Group& group) { return ! group.empty() && group.front(); };

    // Each round joins a trailing group onto each leading group, pairing the first with the last,
    // the second with the one before last, and so on, for as many pairs as the smaller count.
    // Unpaired middle groups are kept as they are, and the loop stops once fewer than two groups
    // lack a leading hit. Example: 3 hits in 8 steps go [1]x3 [0]x5 → [10]x3 [0]x2 → [100]x2 [10]
    // → 10010010.
    for (;;)
    {
        const int n = (int) groups.size();
        int a = 0;
        for (const auto& group : groups)
            a += leadsWithHit (group) ? 1 : 0;
        const int b = n - a;

        if (b < 2)
            break;

        const int m = juce::jmin (a, b);
        std::vector<Group> next;
        next.reserve ((size_t) (n - m));

        for (int k = 0; k < m; ++k)
        {
            Group joined = std::move (groups[(size_t) k]);
            const auto& tail = groups[(size_t) (n - 1 - k)];
            joined.insert (joined.end(), tail.begin(), tail.end());
            next.push_back (std::move (joined));
        }
        for (int k = m; k < n - m; ++k)
            next.push_back (std::move (groups[(size_t) k]));

        groups = std::move (next);
    }

    // The groups always partition the original cells, so flattening them fills exactly steps
    // cells.
    int cell = 0;
    for (const auto& group : groups)
        for (bool value : group)
            result.set (cell++, value);

    if (rotation != 0)
    {
        // Rotation is first reduced into 0..steps-1, even when negative, and moves the pattern
        // earlier, so cell i takes cell i + r. Example: a rotation of -1 over 8 steps gives r = 7,
        // which turns 10010010 into 01001001.
        const int r = ((rotation % steps) + steps) % steps;
        juce::Array<bool> rotated;
        rotated.ensureStorageAllocated (steps);
        for (int i = 0; i < steps; ++i)
            rotated.add (result[(i + r) % steps]);
        return rotated;
    }

    return result;
}
