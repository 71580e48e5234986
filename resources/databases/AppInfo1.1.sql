-- The application-state record: one row, rewritten in place.
CREATE TABLE AppInfo (
    devicename      TEXT,
    deviceversion   TEXT,
    devicetype      TEXT,
    devicetoken     TEXT,
    apsaddress      TEXT,
    apsimageurl     TEXT,
    p2ploginstate   TEXT,
    p2pusername     TEXT,
    p2ppassword     TEXT,
    p2papitoken     TEXT,
    p2plogindate    TEXT,
    p2pcurrentstate TEXT,
    isonlinedevices TEXT
);
INSERT INTO AppInfo VALUES ('', '', '', '', '', '', '0', '', '', '', '', '0', '0');
