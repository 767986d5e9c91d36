/*
 * Hands dropped URLs back unchanged and declares no audio activity.
 */
#include "app/Foundation.h"

QUrl filePathURL(const QUrl &url)
{
    return url;
}

void beginAudioActivity()
{
}
