#pragma once

#include "models/ConnectionType.h"

#include <QWidget>

// The picture of a connection kind: a symbol for SFTP and S3, sized by the
// widget's font, and the Google Drive logo, sized by logoSize.
class ConnectionTypeIcon : public QWidget
{
    Q_OBJECT
public:
    ConnectionTypeIcon(ConnectionType type, double logoSize, QWidget *parent = nullptr);

    ConnectionType type() const { return m_type; }
    double logoSize() const { return m_logoSize; }
    // The side of the square the picture is drawn in, in pixels.
    int pictureSize() const;
    // The symbol's name, or "GoogleDriveLogo" for the image.
    static QString pictureName(ConnectionType type);
    static QIcon picture(ConnectionType type);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    ConnectionType m_type;
    double m_logoSize;
};
