// Text search over every volume listing.
#pragma once

void TextSearch();
