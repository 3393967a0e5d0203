// The program of one row of the layouts' table: it does with the row's
// class what a host does (uses.cpp), and nothing else.
void KX_HOST_LAYOUT_USE();

int main() {
    KX_HOST_LAYOUT_USE();
    return 0;
}
