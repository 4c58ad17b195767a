#pragma once
// A view that shows images of data items asks an image provider for them and receives them here,
// in the GUI thread, once they are ready.

#include <QImage>
#include <QString>

class IAsyncImageConsumer
{
public:
    virtual ~IAsyncImageConsumer() = default;

    // The image (thumbnail or full size, as asked) for the data id. A null image means the item
    // had no image that could be shown.
    virtual void consumeImage(const QString& id, QImage image) = 0;

    // There is no image for the data id: its picture cannot be read (the message says why, naming
    // the file) or it has none. Consumers that show the reason override this; by default the
    // consumer gets a null image.
    virtual void consumeRefusal(const QString& id, const QString& message)
    {
        (void)message;
        consumeImage(id, QImage());
    }
};
