-- SPDX-License-Identifier: GPL-3.0-or-later
CREATE TABLE manifest(
    file_name VARCHAR PRIMARY KEY,
    last_date INTEGER NOT NULL
);
